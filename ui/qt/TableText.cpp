/*
 * Hands the string table's UTF-16 texts to Qt unchanged; each function wraps one Messages.h
 * lookup, so no narrow conversion happens.
 */
#include "TableText.h"

#include "Messages.h"

QString tableText(std::uint32_t number) {
    return QString::fromStdU16String(messageText(number));
}

QString failureText(message::Number failure, std::uint32_t errorValue) {
    return QString::fromStdU16String(failureMessageText(failure, errorValue));
}

QString failureText(message::Number failure) {
    return QString::fromStdU16String(failureMessageText(failure));
}
