#include "DialogTemplate.h"

#include <string_view>

namespace dialog {
namespace {

using namespace style;

// kControls (template order, which is the tab order: 1004, 2, 1000, 1001, 1002, 1003) and
// kMainDialog, generated from MainDialog.json, as is the Windows program's DIALOGEX.
#include "MainDialog.inc"

static_assert(kMainDialog.style == 0x90C800C0u);

// The ids the program refers to name the controls it means.
constexpr std::int32_t idOf(std::string_view name) {
    for (const ControlTemplate& control : kControls) {
        if (name == control.name) return control.id;
    }
    return 0;
}
static_assert(idOf("unblockButton") == kIdUnblock);
static_assert(idOf("exitButton") == kIdCancel);
static_assert(idOf("responseField") == kIdResponse);
static_assert(idOf("newPinField") == kIdNewPin);
static_assert(idOf("confirmField") == kIdConfirm);
static_assert(idOf("clearButton") == kIdClear);
static_assert(idOf("challengeDisplay") == kIdChallenge);

}  // namespace

const DialogTemplate& mainDialogTemplate() {
    return kMainDialog;
}

}  // namespace dialog
