#pragma once
// Dialog template 102 as data: the main dialog's size, caption, font and controls, with ids,
// texts, rectangles in dialog units and Win32 style bits. Every front end builds its window
// from this table (the Qt one at run time with the dialog font's metrics); nothing here
// depends on a window toolkit.
//
// Texts are UTF-16, as texts are stored in the program's resources.

#include <cstdint>
#include <span>

// The ids of the controls the program refers to, kId<idName> (kIdCancel: the Exit button), and
// kIdStatic, the id of every other control: generated from the template's data.
#include "MainDialogIds.h"

namespace dialog {

// Window style bits, with their Win32 values so that the table reads like the resource.
namespace style {
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t DS_MODALFRAME = 0x00000080;
inline constexpr std::uint32_t DS_SETFONT = 0x00000040;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001;
inline constexpr std::uint32_t BS_GROUPBOX = 0x0007;
inline constexpr std::uint32_t BS_TYPEMASK = 0x000F;

inline constexpr std::uint32_t SS_LEFT = 0x0000;
inline constexpr std::uint32_t SS_CENTER = 0x0001;
inline constexpr std::uint32_t SS_RIGHT = 0x0002;
inline constexpr std::uint32_t SS_TYPEMASK = 0x001F;
inline constexpr std::uint32_t SS_CENTERIMAGE = 0x0200;
inline constexpr std::uint32_t SS_SUNKEN = 0x1000;

inline constexpr std::uint32_t ES_UPPERCASE = 0x0008;
inline constexpr std::uint32_t ES_PASSWORD = 0x0020;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
}  // namespace style

enum class ControlKind { Button, Static, Edit };

// A rectangle in dialog units: one horizontal unit is a quarter of the dialog font's average
// character width, one vertical unit an eighth of its character height.
struct DialogUnitRect {
    int x;
    int y;
    int width;
    int height;
};

struct ControlTemplate {
    ControlKind kind;
    std::int32_t id;
    const char* name;      // symbolic name of the control (object name, for tools and tests)
    const char16_t* text;  // empty for none
    DialogUnitRect rect;
    std::uint32_t style;   // WS_CHILD and WS_VISIBLE are implied, as in a resource script
};

struct DialogTemplate {
    std::uint16_t resourceId;
    std::uint16_t language;  // 0x0411: Japanese
    int width;               // dialog units
    int height;
    const char16_t* caption;  // replaced by text 1 when the dialog is initialised
    int fontPointSize;
    const char16_t* fontFace;
    std::uint32_t style;
    std::uint32_t extendedStyle;
    std::span<const ControlTemplate> controls;  // template order, which is the tab order
    // The dialog's own window class (the Win32 program registers it; a second start looks
    // for a window of that class).
    const char16_t* windowClass;
};

// Template 102, the main dialog.
const DialogTemplate& mainDialogTemplate();

}  // namespace dialog
