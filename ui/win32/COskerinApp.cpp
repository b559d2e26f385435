#include "COskerinApp.h"

#include <memory>
#include <new>
#include <utility>

#include "COskerinDlg.h"
#include "LibrarySearchPath.h"
#include "MessageBoxes.h"
#include "PlatformPaths.h"

COskerinApp theApp;

bool COskerinApp::initInstance(HINSTANCE instance) {
    // Before anything of ours loads a library; the card module is loaded by full path.
    platform::keepCurrentDirectoryOutOfLibrarySearch(nullptr);

    if (module.checkSingleInstance() != 0) return false;

    // The card's side of the start-up (reader search, the card's power-up, the transaction)
    // goes on a worker at once, while the dialog object is built and the card module loads;
    // the start-up sequence reports its outcomes in their order. Without a worker it runs
    // each step when it comes.
    std::unique_ptr<CardPreparation> preparation(
        new (std::nothrow) CardPreparation(platform::kSmartCardDatabaseRoot));
    if (preparation) preparation->startWorker();

    std::unique_ptr<COskerinDlg> dialog(new (std::nothrow) COskerinDlg(instance));
    if (!dialog) return false;
    // The start-up sequence shows its own messages; the dialog is not shown when it fails.
    if (dialog->prepareCard(std::move(preparation)) != OskerinDlgModule::kStepDone) return false;

    const INT_PTR result = dialog->doModal();
    if (result != IDOK && result != IDCANCEL) showAbortMessage();
    // When the window existed its destruction has released the card already; otherwise the
    // dialog object's destructor does it.
    return false;
}

int COskerinApp::exitInstance() {
    module.releaseInstance();
    return 0;
}
