// A second start of the installed program in the same session: it brings the running
// instance's window forward and ends at once, silently, with status 0. A start in another
// log-on session of the same user runs an instance of its own.

#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "InstanceLock.h"

namespace {

const QString kTitle = QStringLiteral("PINブロック解除ツール");
// The display that names the session (the windows themselves stay offscreen).
const QString kDisplay = QStringLiteral(":91");

QProcessEnvironment sessionEnvironment(const QTemporaryDir& runtimeDir, const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_ID"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

QString socketOf(const QTemporaryDir& runtimeDir, const QString& display) {
    return QString::fromStdString(
        instanceSocketPath(runtimeDir.path().toStdString(), instanceName(display.toStdString())));
}

void startOskerin(QProcess& process, const QTemporaryDir& runtimeDir,
                  const QString& display = kDisplay) {
    process.setProcessEnvironment(sessionEnvironment(runtimeDir, display));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(OSKERIN_BINARY), {});
}

}  // namespace

class SecondInstanceTest : public QObject {
    Q_OBJECT

private slots:
    // This test process plays the running instance; the program is started as the second.
    void secondStartRestoresTheRunningDialogAndEnds() {
        QTemporaryDir runtimeDir;
        InstanceLock first;
        QCOMPARE(first.acquire(runtimeDir.path().toStdString(), instanceName(kDisplay.toStdString()),
                               kTitle),
                 InstanceLock::Outcome::First);
        QDialog dialog;
        dialog.setWindowTitle(kTitle);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.setWindowState(Qt::WindowMinimized);
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        QProcess second;
        startOskerin(second, runtimeDir);
        // The event loop must run meanwhile: this process answers the request.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!dialog.isMinimized());
        QTRY_VERIFY(dialog.isActiveWindow());
    }

    // Both are the program: the first has no card service to talk to and shows a message
    // box titled like the dialog; the second finds that box, brings it forward and ends.
    void secondStartFindsTheFirstInstancesMessageBox() {
        QTemporaryDir runtimeDir;
        QProcess first;
        startOskerin(first, runtimeDir);
        QVERIFY(first.waitForStarted());
        // The first holds the lock once its socket is there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketOf(runtimeDir, kDisplay)), 20000);

        QProcess second;
        startOskerin(second, runtimeDir);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);  // still showing its box
        first.kill();
        first.waitForFinished();
    }

    // Without a runtime directory (a su or sudo shell) the instance lives in the private
    // directory in the user's cache directory.
    void withoutRuntimeDirectoryTheCacheDirectoryServes() {
        QTemporaryDir home;
        QTemporaryDir unusedRuntimeDir;
        QProcessEnvironment environment = sessionEnvironment(unusedRuntimeDir, kDisplay);
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        environment.insert(QStringLiteral("HOME"), home.path());
        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(OSKERIN_BINARY), {});
        QVERIFY(first.waitForStarted());
        const QString directory = home.path() + QStringLiteral("/.cache/oskerin");
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(directory + "/" +
                          QString::fromStdString(instanceName(kDisplay.toStdString()))),
            20000);
        QCOMPARE(QFile::permissions(directory),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                     QFile::WriteUser | QFile::ExeUser);
        first.kill();
        first.waitForFinished();
    }

    // A console session and a remote one of the same user: the remote start does not end
    // on finding the console's instance; it runs its own and answers its own session.
    void startInAnotherSessionRunsItsOwnInstance() {
        QTemporaryDir runtimeDir;
        QProcess console;
        startOskerin(console, runtimeDir, QStringLiteral(":0"));
        QVERIFY(console.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketOf(runtimeDir, QStringLiteral(":0"))), 20000);

        QProcess remote;
        startOskerin(remote, runtimeDir, QStringLiteral(":10.0"));
        QVERIFY(remote.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketOf(runtimeDir, QStringLiteral(":10.0"))),
                                 20000);
        QCOMPARE(remote.state(), QProcess::Running);
        QCOMPARE(console.state(), QProcess::Running);

        // A second start in the remote session finds the remote instance and ends.
        QProcess again;
        startOskerin(again, runtimeDir, QStringLiteral(":10.0"));
        QTRY_COMPARE_WITH_TIMEOUT(again.state(), QProcess::NotRunning, 20000);
        QCOMPARE(again.exitCode(), 0);
        for (QProcess* process : {&console, &remote}) {
            process->kill();
            process->waitForFinished();
        }
    }
};

QTEST_MAIN(SecondInstanceTest)
#include "SecondInstanceTest.moc"
