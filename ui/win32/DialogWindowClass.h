#pragma once
// The main dialog's own window class, named in dialog template 102 (MainDialog.json). Apart
// from COskerinDlg because the template's declarations and windows.h's style macros share
// their names.

// The class name, for RegisterClassExW and for finding the running instance's dialog.
const wchar_t* dialogWindowClass();
