#include "FrontEndEntry.h"

#include <memory>
#include <utility>

#include <QtGlobal>

#include "COskerinApp.h"
#include "StartBeforeToolkit.h"

int oskerinFrontEnd(int* argc, char** argv, StartBeforeToolkit* early) {
    std::unique_ptr<CardPreparation> preparation = early->takeCardPreparation();
    // The worker has converted text by the rule of the Qt the front end was built with; under
    // another rule its outcomes are dropped (the card let go) and the start-up runs each step
    // when it comes.
    if (ToolkitLocale::switchesToUtf8(qVersion()) != ToolkitLocale::kBuiltSwitchesToUtf8) {
        preparation.reset();
    }
    COskerinApp app(*argc, argv, early->takeInstanceClaim(), std::move(preparation));
    app.initInstance();
    return app.exitInstance();
}
