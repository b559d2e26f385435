#include "DialogTemplate.h"

namespace dialog {
namespace {

using namespace style;

// kControls (template order, which is the tab order: 1004, 2, 1000, 1001, 1002, 1003) and
// kMainDialog, generated from MainDialog.json, as is the Windows program's DIALOGEX.
#include "MainDialog.inc"

static_assert(kMainDialog.style == 0x90C800C0u);

}  // namespace

const DialogTemplate& mainDialogTemplate() {
    return kMainDialog;
}

}  // namespace dialog
