// No freed copy of a secret: this program puts its own free and realloc in front of the C
// library's and looks into every block given back while a scan is on, for the new PIN and
// the response in UTF-8 and UTF-16. The real dialog (offscreen) runs a whole attempt on the
// rig's card: typing, the input read, the card's refusal, the message box and the new
// challenge with the fields emptied. A block that still holds a secret when it is freed stays
// readable in the heap (and in a core file) until it happens to be reused.

#include <malloc.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "Messages.h"

extern "C" {
void* __libc_malloc(std::size_t n);
void __libc_free(void* p);
void* __libc_realloc(void* p, std::size_t n);
}

namespace {

// What the scan looks for: fixed storage, so that looking allocates nothing.
struct Pattern {
    std::array<char, 128> bytes{};
    std::size_t size = 0;
    const char* name = "";
};
constexpr std::size_t kMaxPatterns = 8;
std::array<Pattern, kMaxPatterns> patterns;
std::size_t patternCount = 0;
std::atomic<bool> scanning{false};
std::array<std::atomic<int>, kMaxPatterns> hits{};

void scanBlock(const void* block) {
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    for (std::size_t i = 0; i < patternCount; ++i) {
        if (memmem(block, size, patterns[i].bytes.data(), patterns[i].size) != nullptr) {
            hits[i].fetch_add(1);
        }
    }
}

void addPattern(const char* name, const void* bytes, std::size_t size) {
    Pattern& p = patterns.at(patternCount++);
    p.name = name;
    p.size = std::min(size, p.bytes.size());
    std::memcpy(p.bytes.data(), bytes, p.size);
}

// The text in UTF-8 and in UTF-16 (as QString holds it).
void lookFor(const char* name, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    addPattern(name, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    addPattern(name, text.constData(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

}  // namespace

extern "C" void free(void* p) {
    if (p != nullptr && scanning.load(std::memory_order_relaxed)) scanBlock(p);
    __libc_free(p);
}

extern "C" void* realloc(void* p, std::size_t n) {
    if (p == nullptr || !scanning.load(std::memory_order_relaxed)) return __libc_realloc(p, n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    // Always move, so that whatever the old block held is looked at as it is given back.
    void* moved = __libc_malloc(n);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(n, malloc_usable_size(p)));
    free(p);
    return moved;
}

namespace {

// Distinctive values that occur nowhere else in the process. The response is wrong for any
// challenge the card issues, so the card refuses it (message 38) and the dialog starts over.
const QString kPin = QStringLiteral("73915286");
const QString kResponseTyped = QStringLiteral("5c1e 9a07 d3b2 68f4");

}  // namespace

class FreedCopiesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        lookFor("PIN", kPin);
        lookFor("response as shown", kResponseTyped.toUpper());
        lookFor("response digits", kResponseTyped.toUpper().remove(QLatin1Char(' ')));
        lookFor("response as typed", kResponseTyped);
    }

    void noFreedBlockHoldsASecretDuringARefusedAttempt() {
        COskerinDlg dialog;
        QCOMPARE(dialog.prepareCard(), 0);
        auto seen = pressInNextBox(QMessageBox::Ok);
        runScripted(dialog, [&] {
            auto* display = child<QLabel>(dialog, "challengeDisplay");
            const QString before = display->text();
            scanning = true;
            QTest::keyClicks(child<QLineEdit>(dialog, "responseField"), kResponseTyped);
            QTest::keyClicks(child<QLineEdit>(dialog, "newPinField"), kPin);
            QTest::keyClicks(child<QLineEdit>(dialog, "confirmField"), kPin);
            QTest::keyClick(child<QLineEdit>(dialog, "confirmField"), Qt::Key_Return);
            QVERIFY(seen->seen);
            QCOMPARE(seen->text, QString::fromStdString(loadMessage(38)));
            QVERIFY(display->text() != before);
            QVERIFY(child<QLineEdit>(dialog, "newPinField")->text().isEmpty());
            scanning = false;
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        scanning = false;
        QVERIFY(seen->seen);
        int total = 0;
        for (std::size_t i = 0; i < patternCount; ++i) {
            const int n = hits[i].load();
            if (n != 0) {
                qWarning("%d freed block(s) held the %s (%s)", n, patterns[i].name,
                         i % 2 == 0 ? "UTF-8" : "UTF-16");
            }
            total += n;
        }
        QCOMPARE(total, 0);
    }
};

QTEST_MAIN(FreedCopiesTest)
#include "FreedCopiesTest.moc"
