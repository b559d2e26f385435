// The start-up's worker converts text before and while QApplication starts; its locale must
// be the one the toolkit settles on, so that a registered card name comes out as it would
// once the toolkit runs. Run once per locale (LC_ALL from the test's environment), as each
// process sets its locale up only once.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "TextConversion.h"
#include "ToolkitLocale.h"

namespace {
// "ZRX カード" in UTF-8 and in EUC-JP: a card name as each of the two codesets writes it.
const char kNameUtf8[] = "ZRX \xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89";
const char kNameEucJp[] = "ZRX \xA5\xAB\xA1\xBC\xA5\xC9";
}  // namespace

TEST(ToolkitLocale, WorkerConvertsAsTheStartedToolkitDoes) {
    if (std::setlocale(LC_ALL, "") == nullptr) GTEST_SKIP() << "the locale is not installed";
    const ToolkitLocale locale;
    std::string workerCodeset;
    std::u16string workerNames[2];
    bool workerConverted[2] = {};
    std::thread worker([&] {
        locale.useOnThisThread();
        workerCodeset = ::nl_langinfo(CODESET);
        workerConverted[0] = platform::narrowToWide(kNameUtf8, workerNames[0]);
        workerConverted[1] = platform::narrowToWide(kNameEucJp, workerNames[1]);
    });
    worker.join();

    int argc = 1;
    char program[] = "ui_toolkit_locale";
    char* argv[] = {program, nullptr};
    const QCoreApplication application(argc, argv);
    EXPECT_EQ(workerCodeset, ::nl_langinfo(CODESET));
    std::u16string names[2];
    const bool converted[2] = {platform::narrowToWide(kNameUtf8, names[0]),
                               platform::narrowToWide(kNameEucJp, names[1])};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(workerConverted[i], converted[i]) << i;
        EXPECT_EQ(workerNames[i], names[i]) << i;
    }
    EXPECT_TRUE(converted[0] || converted[1]);  // one of them is this locale's
}
