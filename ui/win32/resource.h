// Identifiers of the program's resources and of the main dialog's controls, shared by the
// resource script and the code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_OSKERIN_DIALOG 102

#define IDC_RESPONSE 1000
#define IDC_NEW_PIN 1001
#define IDC_CONFIRM 1002
#define IDC_CLEAR 1003
#define IDC_UNBLOCK 1004
#define IDC_CHALLENGE 1005

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
