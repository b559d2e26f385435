// Identifiers of the program's resources and of the main dialog's controls, shared by the
// resource script and the code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_OSKERIN_DIALOG 102

// The controls' ids (IDC_RESPONSE, IDC_NEW_PIN, IDC_CONFIRM, IDC_CLEAR, IDC_UNBLOCK,
// IDC_CHALLENGE, IDC_STATIC), generated from resources/dialog/MainDialog.json.
#include "MainDialogIds.h"
