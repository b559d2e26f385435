// One instance per log-on session: the instance lock (in the private runtime directory of
// platform/RuntimeDirectory.h, tested in tests/platform), and a later instance asking the
// first to bring its window (or its open message box) forward.

#include <atomic>
#include <chrono>
#include <cerrno>
#include <future>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "ActivationRequest.h"
#include "InstanceLock.h"
#include "MessageBoxDriver.h"
#include "Messages.h"
#include "OskerinModule.h"
#include "ScopedEnvironment.h"

namespace {

const QString kTitle = QStringLiteral("PINブロック解除ツール");
const std::string kName = instanceName("wayland-0");

// Runs the later instance's request on a thread of its own, as it would run in its own
// process, while this thread's event loop lets the first instance answer.
struct Activation {
    bool activated = false;
    int error = 0;
};

std::future<Activation> activateFromAnotherThread(const std::string& directory,
                                                  const std::string& name = kName) {
    return std::async(std::launch::async, [directory, name] {
        Activation result;
        result.activated = activateRunningInstance(directory, name, result.error);
        return result;
    });
}

template <typename T>
T waitFor(std::future<T>& pending) {
    // Let the event loop run until the answer has come back.
    for (int i = 0; i < 400 && pending.wait_for(std::chrono::milliseconds(0)) !=
                                    std::future_status::ready; ++i) {
        QTest::qWait(25);
    }
    return pending.get();
}

// A peer of our own on the instance's socket: connects, sends `pieces` one write at a time
// (each after the previous one has had time to be read on its own) and returns all it reads
// until the first instance closes the connection.
std::future<std::string> exchangeFromAnotherThread(const std::string& directory,
                                                   std::vector<std::string> pieces) {
    return std::async(std::launch::async, [directory, pieces] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection the first instance never closes fails the case instead of hanging it.
        const timeval limit{8, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = instanceSocketPath(directory, kName);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return std::string("connect failed");
        }
        for (const std::string& piece : pieces) {
            // A piece the server has not read yet would arrive together with the next one.
            for (int waited = 0; waited < 100; ++waited) {
                int unread = 0;
                if (::ioctl(fd, TIOCOUTQ, &unread) != 0 || unread == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        }
        std::string received;
        char buffer[64];
        ssize_t count = 0;
        while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
        if (count < 0) {
            received += "(not closed)";
        }
        ::close(fd);
        return received;
    });
}

}  // namespace

// Each case gets a private directory of its own (dir_) for the instance's lock and socket;
// takeFirstInstance() makes this process the first instance there, showDialog() shows the
// window a later instance brings forward. All of it goes after the case.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp_;
    std::string dir_;
    std::unique_ptr<InstanceLock> first_;
    std::unique_ptr<QDialog> dialog_;

    bool takeFirstInstance(const std::string& name = kName) {
        first_ = std::make_unique<InstanceLock>();
        return first_->acquire(dir_, name, kTitle) == InstanceLock::Outcome::First;
    }

    QDialog& showDialog() {
        dialog_ = std::make_unique<QDialog>();
        dialog_->setWindowTitle(kTitle);
        dialog_->show();
        return *dialog_;
    }

private slots:
    void init() {
        temp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(temp_->isValid());
        dir_ = temp_->path().toStdString();
    }

    void cleanup() {
        dialog_.reset();
        first_.reset();
        temp_.reset();
        dir_.clear();
    }

    // The session's text becomes one file name part, whatever it holds.
    void instanceNameIsOneFileNamePart() {
        const std::string base = kInstanceName;
        QCOMPARE(instanceName(""), base);
        QCOMPARE(instanceName("wayland-0"), base + "-wayland-0");
        QCOMPARE(instanceName(":0"), base + "-%3A0");
        QCOMPARE(instanceName("../../x"), base + "-..%2F..%2Fx");
        QCOMPARE(instanceName("%3A0"), base + "-%253A0");  // no two texts share a name
        const std::string longPath(200, 'w');
        const std::string hashed = instanceName("/run/user/1000/" + longPath);
        QCOMPARE(hashed.size(), base.size() + 1 + 17);
        QVERIFY(hashed != instanceName("/run/user/1001/" + longPath));
        QCOMPARE(hashed, instanceName("/run/user/1000/" + longPath));
    }

    void secondLockFindsTheFirst() {
        QVERIFY(takeFirstInstance());
        QVERIFY(first_->held());
        InstanceLock second;
        QCOMPARE(second.acquire(dir_, kName, kTitle), InstanceLock::Outcome::AnotherRuns);
        QVERIFY(!second.held());

        // Released, the lock goes to the next one to ask.
        first_->release();
        InstanceLock third;
        QCOMPARE(third.acquire(dir_, kName, kTitle), InstanceLock::Outcome::First);
    }

    // Two log-on sessions of one user share the directory but not the instance: each has its
    // own lock and answers only its own later starts.
    void eachSessionHasItsOwnInstance() {
        const std::string console = instanceName(":0");
        const std::string remote = instanceName(":10.0");
        QVERIFY(takeFirstInstance(console));
        InstanceLock other;
        QCOMPARE(other.acquire(dir_, remote, kTitle), InstanceLock::Outcome::First);
        InstanceLock again;
        QCOMPARE(again.acquire(dir_, remote, kTitle), InstanceLock::Outcome::AnotherRuns);

        // A later start in the console session reaches the console's instance alone.
        other.release();
        QDialog& dialog = showDialog();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto reached = activateFromAnotherThread(dir_, console);
        QVERIFY(waitFor(reached).activated);
        auto unreached = activateFromAnotherThread(dir_, remote);
        const Activation result = waitFor(unreached);
        QVERIFY(!result.activated);
        QVERIFY2(result.error == ENOENT || result.error == ECONNREFUSED,
                 qPrintable(QString::number(result.error)));
    }

    void lockInAMissingDirectoryFails() {
        InstanceLock lock;
        QCOMPARE(lock.acquire("/nonexistent-oskerin-dir", kName, kTitle), InstanceLock::Outcome::Failed);
        QCOMPARE(lock.error(), ENOENT);
    }

    void laterInstanceRestoresAndActivatesTheDialog() {
        QVERIFY(takeFirstInstance());

        QDialog& dialog = showDialog();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        dialog.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(dialog.isMinimized());
        // A launcher's activation token goes with the request; the later instance only reads
        // it (its environment is not changed while Qt's threads run). Outside Wayland it
        // changes nothing.
        Activation result;
        {
            ScopedEnvironment env;
            env.set("XDG_ACTIVATION_TOKEN", "launcher-token_TIME42");
            auto pending = activateFromAnotherThread(dir_);
            result = waitFor(pending);
        }
        QVERIFY(result.activated);
        QVERIFY(!dialog.isMinimized());
        QTRY_VERIFY(dialog.isActiveWindow());
    }

    // Another program of the user opens many connections and says nothing: the first
    // instance holds a few of them, each for two seconds at most, and a later instance is
    // still answered at once.
    void idleConnectionsAreBoundedAndDropped() {
        QVERIFY(takeFirstInstance());
        QDialog& dialog = showDialog();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = instanceSocketPath(dir_, kName);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        std::vector<int> idle;
        while (idle.size() < 100) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                idle.push_back(fd);
            } else {
                QCOMPARE(errno, EAGAIN);  // the backlog is full until the first accepts
                ::close(fd);
                QTest::qWait(5);
            }
        }
        QTest::qWait(100);
        // Closed by the first instance: the peer reads the end.
        const auto closed = [&idle] {
            std::size_t count = 0;
            for (const int fd : idle) {
                char byte = 0;
                if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++count;
            }
            return count;
        };
        QVERIFY2(closed() >= idle.size() - 8, qPrintable(QString::number(closed())));

        const auto asked = std::chrono::steady_clock::now();
        auto pending = activateFromAnotherThread(dir_);
        const Activation result = waitFor(pending);
        const auto waited = std::chrono::steady_clock::now() - asked;
        QVERIFY(result.activated);
        QVERIFY(waited < std::chrono::seconds(3));

        // The rest goes once they have been idle for two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(closed(), idle.size(), 4000);
        for (const int fd : idle) ::close(fd);
    }

    void laterInstanceActivatesTheOpenMessageBox() {
        QVERIFY(takeFirstInstance());

        QDialog& dialog = showDialog();
        QMessageBox box(QMessageBox::Warning, kTitle, QStringLiteral("body"), QMessageBox::Ok,
                        &dialog);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        auto pending = activateFromAnotherThread(dir_);
        QVERIFY(waitFor(pending).activated);
        QTRY_VERIFY(box.isActiveWindow());
    }

    void laterInstanceFailsWhenNoWindowIsTitled() {
        QVERIFY(takeFirstInstance());
        QWidget unrelated;
        unrelated.setWindowTitle(QStringLiteral("something else"));
        unrelated.show();

        auto pending = activateFromAnotherThread(dir_);
        const Activation result = waitFor(pending);
        QVERIFY(!result.activated);
        QCOMPARE(result.error, ESRCH);
    }

    // The first instance reads a request as it comes, answers the one request line and closes
    // every other connection unanswered, without bringing its window forward; a peer that
    // says nothing holds up nobody else.
    void requestsAreAnsweredOnlyWhenWellFormed() {
        QVERIFY(takeFirstInstance());
        QDialog& dialog = showDialog();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto silent = exchangeFromAnotherThread(dir_, {"acti"});  // never ends its line
        struct Case {
            std::vector<std::string> pieces;
            const char* answer;
        };
        const Case cases[] = {
            {{"activate\n"}, "done\n"},
            {{"act", "iv", "ate\n"}, "done\n"},
            {{"activate\nactivate\n"}, "done\n"},
            {{"activate launcher-token_TIME42\n"}, "done\n"},
            {{"activate two words\n"}, ""},
            {{"activate \n"}, ""},
            {{"\n"}, ""},
            {{std::string(ActivationRequest::kMaxBytes + 1, 'a')}, ""},
            {{"activ", std::string("\0ate\n", 5)}, ""},
        };
        for (const Case& c : cases) {
            QWidget other;
            other.show();
            other.activateWindow();
            QTRY_VERIFY(other.isActiveWindow());
            auto pending = exchangeFromAnotherThread(dir_, c.pieces);
            const std::string answer = waitFor(pending);
            QCOMPARE(answer, std::string(c.answer));
            if (answer.empty()) {
                QVERIFY(other.isActiveWindow());
            } else {
                QTRY_VERIFY(dialog.isActiveWindow());
            }
        }
        first_->release();  // ends the silent peer's connection too
        QCOMPARE(waitFor(silent), std::string());
    }

    // The start's own check, with its two failure messages told apart by their place codes:
    // 41 (2) when the lock cannot be taken, 42 (3) when it is taken but nobody answers.
    void singleInstanceCheckShowsMessages41And42() {
        ScopedEnvironment env;
        env.set("XDG_RUNTIME_DIR", dir_);
        env.unset("WAYLAND_DISPLAY");
        env.set("DISPLAY", ":93");
        const std::string lockPath = dir_ + "/" + instanceName(":93") + ".lock";

        struct Case {
            const char* what;
            std::function<int()> arrange;  // a descriptor to close afterwards, or -1
            QString text;
        };
        const Case cases[] = {
            {"the lock file is a directory",
             [&] { return ::mkdir(lockPath.c_str(), 0700) == 0 ? -1 : -2; },
             QString::fromStdString(formatCodeMessage(41, 2, EISDIR))},
            {"the lock is held and nobody listens",
             [&] {
                 ::rmdir(lockPath.c_str());
                 const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                 return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -2;
             },
             QString::fromStdString(formatCodeMessage(42, 3, ENOENT))},
        };
        for (const Case& c : cases) {
            const int held = c.arrange();
            QVERIFY2(held != -2, c.what);
            auto seen = pressInNextBox(QMessageBox::Ok);
            OskerinModule module;
            QVERIFY2(module.checkSingleInstance() == 1, c.what);
            QVERIFY2(seen->seen, c.what);
            QCOMPARE(seen->text, c.text);
            QCOMPARE(seen->icon, QMessageBox::Critical);
            if (held >= 0) ::close(held);
        }
    }

    void laterInstanceFailsWhenNobodyListens() {
        int error = 0;
        QVERIFY(!activateRunningInstance(dir_, kName, error));
        QVERIFY2(error == ENOENT || error == ECONNREFUSED, qPrintable(QString::number(error)));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
