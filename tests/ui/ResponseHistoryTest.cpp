// The response field's undo history, however long the holder edits: after Clear, no run of
// eight or more of the response's characters is left anywhere in the process's heap, at any
// stride (SecretTraces.h), not even in storage the field gave back. A field set up as the
// dialog's (its limit, its upper-case validator, its scrubber) is edited for a number of
// cycles in one of three ways, the response is typed once more, and the field is scrubbed as
// Clear does. Then the heap and the anonymous mappings are read for traces of the response as
// typed (lower case, the keys' texts) and as held (upper case).
//
// The texts this test looks for and types are literals in read-only data: the test makes no
// copy of them that the search would find.

#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <set>
#include <utility>

#include "LineEditScrubber.h"
#include "SecretTraces.h"
#include "UpperCaseValidator.h"

namespace {

constexpr char kTyped[] = "5c1e 9a07 d3b2 68f4";
constexpr char kHeld[] = "5C1E 9A07 D3B2 68F4";
constexpr std::size_t kLength = sizeof(kTyped) - 1;
// Eight characters, each run of which holds a space: a leaked response or undo record shows
// whole, while four characters at any stride up to 64 bytes turned up by chance in the heap's
// other data (hexadecimal names among it) in one run of ten.
constexpr std::size_t kRun = 8;
constexpr int kLimit = 100;  // the dialog's limit for the response

enum class Editing { TypeAndErase, SelectAllOverwrite, AutoRepeatToLimit };

struct Found {
    const char* what = nullptr;
    std::uintptr_t address = 0;
    std::size_t stride = 0;
};

// Places (address, stride) where a run of the response's characters stood before the field
// was ever used: chance matches in other data, which a search through a whole heap for short
// runs of characters at up to 64 bytes' stride finds now and then. They are no trace of the
// response.
using Places = std::set<std::pair<std::uintptr_t, std::size_t>>;

// The first trace of either form in the heap or an anonymous writable mapping, passing over
// the places in `known`; with `record`, every place found is added to it instead. The list of
// mappings is read onto the stack, so that reading it leaves no text in the heap.
Found searchMemory(Places& known, bool record = false) {
    char maps[1 << 18];
    std::size_t used = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Found{"no /proc/self/maps", 0, 0};
    for (ssize_t n; (n = ::read(fd, maps + used, sizeof maps - 1 - used)) > 0;) {
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    maps[used] = '\0';
    Found found;
    for (char* line = maps; found.what == nullptr && *line != '\0';) {
        char* next = std::strchr(line, '\n');
        if (next != nullptr) *next = '\0';
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &pathAt) >= 3 &&
            perms[0] == 'r' && perms[1] == 'w' &&
            (line[pathAt] == '\0' || std::strcmp(line + pathAt, "[heap]") == 0)) {
            const auto* data = reinterpret_cast<const unsigned char*>(start);
            for (const char* form : {kTyped, kHeld}) {
                for (std::size_t from = 0; found.what == nullptr && from < end - start;) {
                    const auto trace = secret_traces::find(data + from, end - start - from, form,
                                                           kLength, kRun, false);
                    if (trace.stride == 0) break;
                    const std::uintptr_t address = start + from + trace.offset;
                    from += trace.offset + 1;
                    const auto place = std::make_pair(address, trace.stride);
                    if (record) {
                        known.insert(place);
                    } else if (known.count(place) == 0) {
                        found = Found{form == kTyped ? "as typed" : "as held", address,
                                      trace.stride};
                    }
                }
                if (found.what != nullptr) break;
            }
        }
        line = next != nullptr ? next + 1 : line + std::strlen(line);
    }
    return found;
}

// One key at a time: each key's text is the one character.
void typeResponse(QLineEdit& field) {
    for (std::size_t i = 0; i < kLength; ++i) QTest::keyClick(&field, kTyped[i]);
}

void edit(QLineEdit& field, Editing how) {
    switch (how) {
    case Editing::TypeAndErase:
        typeResponse(field);
        for (std::size_t i = 0; i < kLength; ++i) QTest::keyClick(&field, Qt::Key_Backspace);
        break;
    case Editing::SelectAllOverwrite:
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        typeResponse(field);
        break;
    case Editing::AutoRepeatToLimit:
        // The response, then one key held until the field is full and beyond, then Backspace
        // held until it is empty.
        typeResponse(field);
        for (int i = 0; i < kLimit + 10; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"),
                            true);
            QApplication::sendEvent(&field, &press);
        }
        for (int i = 0; i < kLimit + 10; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(&field, &press);
        }
        break;
    }
}

}  // namespace

Q_DECLARE_METATYPE(Editing)

class ResponseHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void noTraceAfterClear_data() {
        QTest::addColumn<Editing>("how");
        QTest::addColumn<int>("cycles");
        QTest::newRow("typed once") << Editing::TypeAndErase << 0;
        const struct {
            const char* name;
            Editing how;
        } ways[] = {{"type and erase", Editing::TypeAndErase},
                    {"select all and overwrite", Editing::SelectAllOverwrite},
                    {"auto-repeat to the limit", Editing::AutoRepeatToLimit}};
        for (const auto& way : ways) {
            for (int cycles : {33, 40, 200}) {
                QTest::addRow("%s x%d", way.name, cycles) << way.how << cycles;
            }
        }
    }

    void noTraceAfterClear() {
        QFETCH(Editing, how);
        QFETCH(int, cycles);
        Places chance;
        searchMemory(chance, true);
        {
            QLineEdit field;
            field.setMaxLength(kLimit);
            new UpperCaseValidator(&field);
            auto* scrubber = new LineEditScrubber(&field);
            for (int i = 0; i < cycles; ++i) edit(field, how);
            if (how == Editing::SelectAllOverwrite && cycles > 0) {
                QCOMPARE(field.text(), QLatin1String(kHeld));
                // Undo still undoes the last edit.
                QTest::keyClick(&field, Qt::Key_Backspace);
                QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
                QCOMPARE(field.text(), QLatin1String(kHeld));
                QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(&field, Qt::Key_Backspace);
            }
            QVERIFY(field.text().isEmpty());
            typeResponse(field);
            QCOMPARE(field.text(), QLatin1String(kHeld));
            scrubber->scrub();  // as Clear does
            QVERIFY(field.text().isEmpty());
            qInfo("history renewed %d times", scrubber->renewals());
        }
        const Found found = searchMemory(chance);
        if (found.what != nullptr) {
            qWarning("a run of %zu characters of the response %s at 0x%lx, stride %zu", kRun,
                     found.what, static_cast<unsigned long>(found.address), found.stride);
        }
        QVERIFY(found.what == nullptr);
    }
};

QTEST_MAIN(ResponseHistoryTest)
#include "ResponseHistoryTest.moc"
