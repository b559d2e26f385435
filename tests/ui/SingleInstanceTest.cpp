// One instance per user session: the private runtime directory, the instance lock, and a
// later instance asking the first to bring its window (or its open message box) forward.

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "InstanceLock.h"
#include "RuntimeDirectory.h"

namespace {

const QString kTitle = QStringLiteral("PINブロック解除ツール");

// Runs the later instance's request on a thread of its own, as it would run in its own
// process, while this thread's event loop lets the first instance answer.
struct Activation {
    bool activated = false;
    int error = 0;
};

std::future<Activation> activateFromAnotherThread(const std::string& directory) {
    return std::async(std::launch::async, [directory] {
        Activation result;
        result.activated = activateRunningInstance(directory, result.error);
        return result;
    });
}

Activation waitFor(std::future<Activation>& pending) {
    // Let the event loop run until the answer has come back.
    for (int i = 0; i < 400 && pending.wait_for(std::chrono::milliseconds(0)) !=
                                    std::future_status::ready; ++i) {
        QTest::qWait(25);
    }
    return pending.get();
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void privateDirectoryMustBeOwnedAndClosed() {
        QTemporaryDir temp;
        const std::string base = temp.path().toStdString();
        const std::string open = base + "/open";
        const std::string closed = base + "/closed";
        const std::string link = base + "/link";
        QCOMPARE(::mkdir(open.c_str(), 0755), 0);
        QCOMPARE(::mkdir(closed.c_str(), 0700), 0);
        QCOMPARE(::symlink(closed.c_str(), link.c_str()), 0);
        QCOMPARE(checkPrivateDirectory(closed), 0);
        QCOMPARE(checkPrivateDirectory(open), EPERM);
        QCOMPARE(checkPrivateDirectory(link), ENOTDIR);
        QCOMPARE(checkPrivateDirectory(base + "/missing"), ENOENT);
    }

    void sessionRuntimeDirectoryIsUsedWhenPrivate() {
        QTemporaryDir temp;  // created with mode 0700
        qputenv("XDG_RUNTIME_DIR", temp.path().toLocal8Bit());
        std::string path;
        QCOMPARE(privateRuntimeDirectory(path), 0);
        QCOMPARE(QString::fromStdString(path), temp.path());

        // A world-readable one is never used: the user's own private directory instead.
        QVERIFY(::chmod(temp.path().toLocal8Bit().constData(), 0755) == 0);
        QCOMPARE(privateRuntimeDirectory(path), 0);
        QVERIFY(QString::fromStdString(path) != temp.path());
        QCOMPARE(checkPrivateDirectory(path), 0);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void secondLockFindsTheFirst() {
        QTemporaryDir temp;
        const std::string dir = temp.path().toStdString();
        InstanceLock first;
        QCOMPARE(first.acquire(dir, kTitle), InstanceLock::Outcome::First);
        QVERIFY(first.held());
        InstanceLock second;
        QCOMPARE(second.acquire(dir, kTitle), InstanceLock::Outcome::AnotherRuns);
        QVERIFY(!second.held());

        // Released, the lock goes to the next one to ask.
        first.release();
        InstanceLock third;
        QCOMPARE(third.acquire(dir, kTitle), InstanceLock::Outcome::First);
    }

    void lockInAMissingDirectoryFails() {
        InstanceLock lock;
        QCOMPARE(lock.acquire("/nonexistent-oskerin-dir", kTitle), InstanceLock::Outcome::Failed);
        QCOMPARE(lock.error(), ENOENT);
    }

    void laterInstanceRestoresAndActivatesTheDialog() {
        QTemporaryDir temp;
        const std::string dir = temp.path().toStdString();
        InstanceLock first;
        QCOMPARE(first.acquire(dir, kTitle), InstanceLock::Outcome::First);

        QDialog dialog;
        dialog.setWindowTitle(kTitle);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        dialog.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(dialog.isMinimized());

        auto pending = activateFromAnotherThread(dir);
        const Activation result = waitFor(pending);
        QVERIFY(result.activated);
        QVERIFY(!dialog.isMinimized());
        QTRY_VERIFY(dialog.isActiveWindow());
    }

    void laterInstanceActivatesTheOpenMessageBox() {
        QTemporaryDir temp;
        const std::string dir = temp.path().toStdString();
        InstanceLock first;
        QCOMPARE(first.acquire(dir, kTitle), InstanceLock::Outcome::First);

        QDialog dialog;
        dialog.setWindowTitle(kTitle);
        dialog.show();
        QMessageBox box(QMessageBox::Warning, kTitle, QStringLiteral("body"), QMessageBox::Ok,
                        &dialog);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        auto pending = activateFromAnotherThread(dir);
        QVERIFY(waitFor(pending).activated);
        QTRY_VERIFY(box.isActiveWindow());
    }

    void laterInstanceFailsWhenNoWindowIsTitled() {
        QTemporaryDir temp;
        const std::string dir = temp.path().toStdString();
        InstanceLock first;
        QCOMPARE(first.acquire(dir, kTitle), InstanceLock::Outcome::First);
        QWidget unrelated;
        unrelated.setWindowTitle(QStringLiteral("something else"));
        unrelated.show();

        auto pending = activateFromAnotherThread(dir);
        const Activation result = waitFor(pending);
        QVERIFY(!result.activated);
        QCOMPARE(result.error, ESRCH);
    }

    void laterInstanceFailsWhenNobodyListens() {
        QTemporaryDir temp;
        int error = 0;
        QVERIFY(!activateRunningInstance(temp.path().toStdString(), error));
        QVERIFY2(error == ENOENT || error == ECONNREFUSED, qPrintable(QString::number(error)));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
