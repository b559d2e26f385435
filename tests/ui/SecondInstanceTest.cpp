// A second start of the installed program in the same session: it brings the running
// instance's window forward and ends at once, silently, with status 0.

#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "InstanceLock.h"

namespace {

const QString kTitle = QStringLiteral("PINブロック解除ツール");

QProcessEnvironment sessionEnvironment(const QTemporaryDir& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

void startOskerin(QProcess& process, const QTemporaryDir& runtimeDir) {
    process.setProcessEnvironment(sessionEnvironment(runtimeDir));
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
        QCOMPARE(first.acquire(runtimeDir.path().toStdString(), kTitle),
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
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(runtimeDir.path() + "/" + QString::fromLatin1(kInstanceName)), 20000);

        QProcess second;
        startOskerin(second, runtimeDir);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);  // still showing its box
        first.kill();
        first.waitForFinished();
    }
};

QTEST_MAIN(SecondInstanceTest)
#include "SecondInstanceTest.moc"
