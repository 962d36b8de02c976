// Second starts of the assembled client on a real X desktop (xvfb-run, openbox, trayer): the
// window hidden with Ctrl+W comes back, over many fresh starts; a start that gave up on a stopped
// client leaves nothing behind.
#include "client_process_support.h"
#include "x_desktop_support.h"

#include <QSystemTrayIcon>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace clientprocess;

namespace {

const QString title = QStringLiteral("Kyv Access");

// One directory for the whole run: a second start must share the first client's home to find it.
// Created on first use and removed at exit.
QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

struct Client : ClientProcess {
    explicit Client(const QStringList &arguments = {}, const QProcessEnvironment &extra = {})
        : ClientProcess(home().path(), arguments, extra) {}
};

// Waits for xdotool to end. False also when it cannot be started or crashes, as execute then
// returns a negative number.
bool xdotool(const QStringList &arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

} // namespace

class WindowReopenTest : public QObject {
    Q_OBJECT

private:
    XDesktop _desktop;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        QVERIFY(home().isValid());
        Config config;
        config.appSettingProps.disclaimerAccepted = true;
        config.appSettingProps.autoCheckUpdate = false;
        QVERIFY(prepareHome(home().path(), config));
        QVERIFY(_desktop.start());
        // A started trayer process has not necessarily taken the tray yet, so this waits until Qt
        // sees one.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void cleanupTestCase() { _desktop.stop(); }

    void hiddenWindowComesBackOnASecondStart() {
        for (int round = 0; round < 8; ++round) {
            Client client;
            QVERIFY(client.process.waitForStarted());
            QList<quint32> windows;
            QTRY_VERIFY_WITH_TIMEOUT(!(windows = shownWindows(title)).isEmpty(), 30000);
            // A shown window does not prove that the start is complete, so the client gets time to
            // settle before the key press.
            QTest::qWait(5000);
            // The key below goes to whichever window has the focus, so --sync waits until the
            // client's window is really active.
            QVERIFY(xdotool({"windowactivate", "--sync", QString::number(windows.first())}));
            QVERIFY(xdotool({"key", "ctrl+w"}));
            QTRY_VERIFY2_WITH_TIMEOUT(!windowShown(title), qPrintable(client.output()), 10000);

            // A plain start with the same home: it must end by itself with code 0, and the first
            // client must show its window again.
            Client second;
            QVERIFY(second.process.waitForFinished(15000));
            QCOMPARE(second.process.exitCode(), 0);
            QTRY_VERIFY2_WITH_TIMEOUT(windowShown(title), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(client.output())), 10000);

            ::kill(static_cast<pid_t>(client.process.processId()), SIGTERM);
            // The client must be gone before the next round, or that round's first start would
            // itself be a second one.
            QVERIFY(client.process.waitForFinished(15000));
        }
    }

    // A second start that gave up on a stopped client, and said so, leaves nothing behind once
    // that client goes on: its link never reaches the application; a later start's does.
    void aStartThatGaveUpLeavesNothingBehind() {
        Client client;
        QVERIFY(client.process.waitForStarted());
        // Waits until the client listens for links, so that a link missing later is not just one
        // that came too early.
        QTRY_VERIFY_WITH_TIMEOUT(client.output().contains(QStringLiteral("[APP] initAppLinksListen")), 30000);
        // Used for the signals below. SIGSTOP cannot be caught: the client freezes as it is and
        // answers nothing until SIGCONT.
        const auto pid = static_cast<pid_t>(client.process.processId());
        ::kill(pid, SIGSTOP);
        // Shortens the wait for an answer to 300 ms, so the second start gives up long before the
        // 15 seconds allowed for it to end.
        QProcessEnvironment impatient;
        impatient.insert(QStringLiteral("OSTREL_HOST_TEST_ANSWER_TIMEOUT_MS"), QStringLiteral("300"));
        Client second({QStringLiteral("kyv://stale?url=x")}, impatient);
        QVERIFY(second.process.waitForFinished(15000));
        QCOMPARE(second.process.exitCode(), 1);
        QVERIFY2(second.output().contains(QStringLiteral("the running instance did not take this start")), qPrintable(second.log));
        ::kill(pid, SIGCONT);

        Client third({QStringLiteral("kyv://fresh?url=y")});
        QVERIFY(third.process.waitForFinished(15000));
        QCOMPARE(third.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.output().contains(QStringLiteral("[APP] onAppLink: kyv://fresh")), 15000);
        // Checked only after the fresh link has arrived: the stale one was sent earlier, so it has
        // had its time to show up.
        QVERIFY2(!client.output().contains(QStringLiteral("onAppLink: kyv://stale")), qPrintable(client.log));
        QVERIFY2(client.output().contains(QStringLiteral("a later start stopped waiting for this one")), qPrintable(client.log));
        ::kill(pid, SIGTERM);
        QVERIFY(client.process.waitForFinished(15000));
    }
};

QTEST_MAIN(WindowReopenTest)
#include "window_reopen_test.moc"
