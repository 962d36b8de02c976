/*
 * Starts small shell scripts in place of the core and checks how the launcher passes arguments,
 * logs output, stops the process and reports start errors. The processes, signals and exits are
 * real and take real time, which waitFor and waitDone allow for. The grace time of a stop runs on
 * a FakeClock, so it passes only when a test advances it. Each script lives in a temporary
 * directory that must outlast the process using it.
 */
#include "core_test_support.h"

#include "core/core_process_launcher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;
using coretest::ConsoleCapture;

namespace {

// Writes an executable shell script standing in for the core.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body) {
    // An empty path comes back when the file cannot be opened; the launch that follows then has
    // nothing to run.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    // Closed before the launch so that the whole body is written, and because Linux can refuse to
    // execute a file still open for writing (ETXTBSY).
    file.close();
    // The owner's execute bit is what lets the script be started directly as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

std::shared_ptr<CoreProcessLease> launch(const QString &corePath, const QString &socketPath, Clock &clock,
                                         std::exception_ptr *error = nullptr) {
    // The launcher lives only for this call; the lease returned to the test has to work without
    // it.
    DirectCoreLauncher launcher(startProcessDirect, corePath, clock);
    auto outcome = test::await<std::shared_ptr<CoreProcessLease>>(launcher.start(socketPath, QStringLiteral("s1")));
    // Written on success too, where it becomes null, so a caller can test the pointer either way.
    if (error)
        *error = outcome->error;
    return outcome->value ? *outcome->value : nullptr;
}

// Measures real time, not the fake clock, and keeps the event loop turning so that process signals
// arrive. The condition is checked once more at the end, so success right at the deadline still
// counts.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return condition();
}

} // namespace

class CoreProcessLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithTheSocketPathAsOnlyArgumentAndLogsOutput() {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/launcher test XXXXXX")); // a space in every path
        ConsoleCapture console;
        // A euro sign split across two writes, then a line that is not UTF-8, then one that is.
        const QString core = writeScript(dir, QStringLiteral("core"),
                                         "printf 'args=%s [%s]\\n' \"$#\" \"$1\"\n"
                                         "printf '\\342\\202' >&2; sleep 0.2; printf '\\254 sign\\n' >&2; sleep 0.2\n"
                                         "printf 'bad \\377\\n' >&2; sleep 0.2; printf 'fine again\\n' >&2\n");
        FakeClock clock;
        // The space, $HOME and the semicolon would be split or expanded if a shell handled the
        // path. args=1 together with the unchanged text shows that it was passed as one plain
        // argument.
        const QString socket = dir.filePath(QStringLiteral("sock $HOME;x"));
        auto lease = launch(core, socket, clock);
        QVERIFY(lease);
        QCOMPARE(lease->sessionId(), QStringLiteral("s1"));
        QCOMPARE(lease->owner(), CoreProcessOwner::direct);
        QVERIFY(lease->pid() > 0);
        QVERIFY(waitFor([&] { return std::static_pointer_cast<DirectCoreLease>(lease)->hasExited(); }));
        // The exit can be noticed before the last output has been handled, so queued work is run
        // before the log is read.
        test::drain();
        QVERIFY2(console.has(QStringLiteral("args=1 [%1]\n").arg(socket)), qPrintable(console.lines.join('|')));
        // Joined because the sign and the text after it may be logged as separate entries.
        QVERIFY(console.lines.join(QString()).contains(QStringLiteral("\u20ac sign\n")));
        // U+FFFD is what a decoder puts in place of bytes it cannot read. Its absence shows that
        // the first two bytes of the sign waited for the third.
        QVERIFY(!console.anyContains(QStringLiteral("\ufffd")));
        QVERIFY(console.anyContains(QStringLiteral("exception: FormatException: Core error output is not valid UTF-8 stack: ")));
        // The piece with the bad byte is dropped whole, its readable start included, and later
        // output is still logged.
        QVERIFY(!console.anyContains(QStringLiteral("bad ")));
        QVERIFY(console.has(QStringLiteral("fine again\n")));
    }

    void stopWaitsForTheExitAndKeepsAnObservedExit() {
        QTemporaryDir dir;
        const QString core = writeScript(dir, QStringLiteral("core"), "while :; do sleep 0.05; done\n");
        FakeClock clock;
        auto lease = launch(core, QStringLiteral("/tmp/x.sock"), clock);
        QVERIFY(lease);
        // The second stop begins while the first is running, and both must give the same result.
        // The clock is not advanced, so the exit comes from the first signal and not from the end
        // of the grace time.
        auto first = test::start<CoreProcessStopResult>(lease->stop(10s));
        auto second = test::start<CoreProcessStopResult>(lease->stop(10s));
        QVERIFY(test::waitDone(first) && test::waitDone(second));
        QCOMPARE(*first->value, (CoreProcessStopResult{.signalled = true, .exited = true}));
        QCOMPARE(*second->value, *first->value);
        // Kept: a later stop sends nothing and answers the same.
        auto again = test::await<CoreProcessStopResult>(lease->stop(10s));
        QCOMPARE(*again->value, (CoreProcessStopResult{.signalled = true, .exited = true}));
    }

    // A process that does not act on SIGTERM (it ignores it, or it is stopped) is killed once the
    // grace time has passed; the stop then answers its exit.
    void stopKillsAProcessThatOutlastsItsGrace_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("ignores SIGTERM") << false;
        QTest::newRow("stopped with SIGSTOP") << true;
    }
    void stopKillsAProcessThatOutlastsItsGrace() {
        QFETCH(bool, stopped);
        QTemporaryDir dir;
        // An ignored signal stays ignored in child processes, so neither the shell nor its sleep
        // ends on SIGTERM.
        const QString core = writeScript(dir, QStringLiteral("core"), "trap '' TERM\nwhile :; do sleep 0.05; done\n");
        FakeClock clock;
        auto lease = launch(core, QStringLiteral("/tmp/x.sock"), clock);
        QVERIFY(lease);
        // Without this real wait SIGTERM could arrive before the trap is set, and the script would
        // end early.
        QTest::qWait(100); // the trap is in place
        // A stopped process acts on SIGKILL but leaves other signals pending until it is
        // continued.
        if (stopped)
            QCOMPARE(::kill(static_cast<pid_t>(lease->pid()), SIGSTOP), 0);
        ConsoleCapture console;
        auto first = test::start<CoreProcessStopResult>(lease->stop(10s));
        auto second = test::start<CoreProcessStopResult>(lease->stop(10s));
        test::drain();
        // One millisecond short of the 10 s grace: the process must still be alive and neither
        // stop may have answered. The next millisecond brings the kill.
        clock.advance(9999ms);
        test::drain();
        QVERIFY(!first->done);
        QVERIFY(!std::static_pointer_cast<DirectCoreLease>(lease)->hasExited());
        clock.advance(1ms);
        // The kill is sent on fake time, but the exit takes real time to be reported, so this
        // waits for it.
        QVERIFY(test::waitDone(first) && test::waitDone(second));
        QCOMPARE(*first->value, (CoreProcessStopResult{.signalled = true, .exited = true}));
        QCOMPARE(*second->value, *first->value);
        QVERIFY(console.has(QStringLiteral("The core (process %1) did not end within 10000ms: killed").arg(lease->pid())));
    }

    void startErrorsCarryTheOsErrorNumber() {
        FakeClock clock;
        std::exception_ptr error;
        QVERIFY(!launch(QStringLiteral("/nonexistent/OstrelCore"), QStringLiteral("/tmp/x.sock"), clock, &error));
        QVERIFY(error);
        QCOMPARE(launchOsError(error), std::optional<int>(ENOENT));
        QVERIFY(compactError(error).startsWith(QStringLiteral("ProcessException: /nonexistent/OstrelCore")));
        QVERIFY(!isPolicyBlockedLaunch(error));

        // Puts a start error inside a DesktopCoreFailure, so the checks below show that the number
        // is found through the cause and not just on a bare exception.
        auto wrapped = [](int osError) {
            return std::make_exception_ptr(DesktopCoreFailure({
                .code = QStringLiteral("start_failed"),
                .phase = DesktopCorePhase::starting,
                .revision = 1,
                .cause = std::make_exception_ptr(CoreProcessStartException(QStringLiteral("refused"), osError)),
            }));
        };
        QVERIFY(isPolicyBlockedLaunch(wrapped(1260)));
        QVERIFY(isPolicyBlockedLaunch(wrapped(225)));
        // A number of 0 means that no OS error is known: it does not count as blocked, and
        // launchOsError gives an empty result.
        QVERIFY(!isPolicyBlockedLaunch(wrapped(0)));
        QCOMPARE(launchOsError(wrapped(0)), std::nullopt);
        QCOMPARE(launchOsError(std::make_exception_ptr(MessageException(QStringLiteral("x")))), std::nullopt);
        QCOMPARE(readSmartAppControlState(), SmartAppControlState::unknown);
    }

    void descendantsOfTheLaunchedProcessAreRecognised() {
        const qint64 self = ::getpid();
        const qint64 parent = ::getppid();
        // The first argument is the process in question and the second its supposed ancestor. A
        // process counts as its own descendant, but the relation does not hold from parent to
        // child.
        QVERIFY(isSameOrDescendantProcess(self, self));
        QVERIFY(isSameOrDescendantProcess(self, parent));
        QVERIFY(!isSameOrDescendantProcess(parent, self));
        QVERIFY(!isSameOrDescendantProcess(0, self));
        // Linux hands out no pid this large, so the ancestor cannot be found and the answer must
        // be false.
        QVERIFY(!isSameOrDescendantProcess(self, 999999999));
    }
};

QTEST_GUILESS_MAIN(CoreProcessLauncherTest)
#include "core_process_launcher_test.moc"
