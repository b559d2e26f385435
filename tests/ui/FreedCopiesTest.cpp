// No freed copy of a secret, not even in part: this program puts its own free and realloc in
// front of the C library's and looks into every block given back while a scan is on for
// traces of the new PIN and of the response (SecretTraces.h: any five consecutive characters,
// also at a stride, which covers UTF-8, UTF-16 and arrays of one-character records). The real
// dialog (offscreen) runs a whole attempt on the rig's card: typing, the input read, the card's
// refusal, the message box and the new challenge with the fields emptied. A block that still
// holds a secret when it is freed stays readable in the heap (and in a core file) until it
// happens to be reused.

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
#include "PinField.h"
#include "SecretTraces.h"

extern "C" {
void* __libc_malloc(std::size_t n);
void __libc_free(void* p);
void* __libc_realloc(void* p, std::size_t n);
}

namespace {

// What the scan looks for: fixed storage, so that looking allocates nothing.
struct Secret {
    std::array<char, 64> text{};
    std::size_t length = 0;
    const char* name = "";
    std::atomic<int> blocks{0};
    // The first trace found, for the report.
    std::atomic<std::size_t> stride{0};
    std::atomic<std::size_t> from{0};
};
constexpr std::size_t kMaxSecrets = 4;
std::array<Secret, kMaxSecrets> secrets;
std::size_t secretCount = 0;
std::atomic<bool> scanning{false};

void scanBlock(const void* block) {
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    for (std::size_t i = 0; i < secretCount; ++i) {
        Secret& s = secrets[i];
        const secret_traces::Trace trace =
            secret_traces::find(block, size, s.text.data(), s.length);
        if (trace.stride != 0 && s.blocks.fetch_add(1) == 0) {
            s.stride = trace.stride;
            s.from = trace.from;
        }
    }
}

void lookFor(const char* name, const QString& text) {
    Secret& s = secrets.at(secretCount++);
    const QByteArray ascii = text.toLatin1();
    s.name = name;
    s.length = std::min(static_cast<std::size_t>(ascii.size()), s.text.size());
    std::memcpy(s.text.data(), ascii.constData(), s.length);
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

    // From the first key to the dialog's end: the fields, their windows and all they held are
    // gone by then.
    void noFreedBlockHoldsASecretDuringARefusedAttempt() {
        auto seen = pressInNextBox(QMessageBox::Ok);
        {
            COskerinDlg dialog;
            QCOMPARE(dialog.prepareCard(), OskerinDlgModule::kStepDone);
            runScripted(dialog, [&] {
                auto* display = child<QLabel>(dialog, "challengeDisplay");
                const QString before = display->text();
                scanning = true;
                QTest::keyClicks(child<QLineEdit>(dialog, "responseField"), kResponseTyped);
                QTest::keyClicks(child<QWidget>(dialog, "newPinField"), kPin);
                QTest::keyClicks(child<QWidget>(dialog, "confirmField"), kPin);
                QTest::keyClick(child<QWidget>(dialog, "confirmField"), Qt::Key_Return);
                QVERIFY(seen->seen);
                QCOMPARE(seen->text, QString::fromStdString(loadMessage(38)));
                QVERIFY(display->text() != before);
                QCOMPARE(child<PinField>(dialog, "newPinField")->characterCount(), 0);
                QTest::keyClick(&dialog, Qt::Key_Escape);
            });
        }
        scanning = false;
        QVERIFY(seen->seen);
        int total = 0;
        for (std::size_t i = 0; i < secretCount; ++i) {
            const Secret& s = secrets[i];
            const int n = s.blocks.load();
            qInfo("freed blocks with a trace of the %s: %d", s.name, n);
            if (n != 0) {
                qWarning("  the first from character %zu at a stride of %zu byte(s)", s.from.load(),
                         s.stride.load());
            }
            total += n;
        }
        QCOMPARE(total, 0);
    }
};

QTEST_MAIN(FreedCopiesTest)
#include "FreedCopiesTest.moc"
