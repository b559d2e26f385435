#pragma once
// Field texts that hold a PIN or a response, on their way into wiped buffers.

#include <QString>

#include "QV_BinaryBuffer.h"

// The text in the locale's 8-bit encoding (UTF-8, as Qt 6 has it on Unix), encoded straight into
// a wiped secret block: no intermediate copy is made, by this function or by Qt. Throws
// QV_RVException "COskerinDlg::readField" with SCARD_E_NO_MEMORY when no block is to be had.
QV_BinaryBuffer secretLocalBytes(const QString& text);
