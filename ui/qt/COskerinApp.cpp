#include "COskerinApp.h"

#include <utility>

#include "COskerinDlg.h"
#include "MessageBoxes.h"
#include "WaylandActivation.h"

COskerinApp::COskerinApp(int& argc, char** argv, InstanceClaim&& claim,
                         std::unique_ptr<CardPreparation> preparation)
    : QApplication(argc, argv), cardPreparation(std::move(preparation)) {
    module.adoptClaim(std::move(claim));
    // Windows are closed by the dialog's own endings; none quits the application.
    setQuitOnLastWindowClosed(false);
}

COskerinApp::~COskerinApp() {
    // Before QApplication closes the Wayland connection it was using.
    releaseWaylandActivation();
}

bool COskerinApp::initInstance() {
    if (module.checkSingleInstance() != 0) {
        return false;
    }
    COskerinDlg dialog;
    // The card's side of the start-up has been under way since before the toolkit was loaded.
    if (dialog.prepareCard(std::move(cardPreparation)) != OskerinDlgModule::kStepDone) {
        // The start-up sequence has shown its message and released everything.
        return false;
    }
    const int result = dialog.runModal();
    if (result != COskerinDlg::IDOK && result != COskerinDlg::IDCANCEL) {
        // runModal has already released the card.
        showAbortMessage();
    }
    return false;
}

bool COskerinApp::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    if (pinKeystrokes.deliverQuietly(receiver, event, result)) return result;
    return QApplication::notify(receiver, event);
}

int COskerinApp::exitInstance() {
    module.releaseInstance();
    return 0;
}
