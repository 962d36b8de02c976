// Runs the real Kyv_Access with a stand-in App library (OstrelTestApp) that reports on stdout.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

// OSTREL_BIN_DIR has to be defined by the build as a string literal; the folder must hold the host
// executable and the test libraries.
const QString binDir = QStringLiteral(OSTREL_BIN_DIR);
constexpr int waitMs = 15000; // an upper bound only; every wait ends as soon as its line arrives

// One running host and the lines its stand-in App printed.
class Host {
public:
    // The runtime, config and data folders all lie under home, so hosts built on the same home
    // find each other, while a host the user is running and the user's own entries stay out of the
    // test. Pass startNow as false when arguments or further variables are needed, since QProcess
    // takes both at start.
    Host(const QTemporaryDir &home, const QString &library = QStringLiteral("OstrelTestApp"),
         const QString &program = binDir + QStringLiteral("/Kyv_Access"), bool startNow = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_APP_LIBRARY"), library);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(env);
        _program = program;
        if (startNow)
            start();
    }
    void start(const QStringList &arguments = {}) { _process.start(_program, arguments); }
    // A failed check returns from the test at once, so a host may still be running here, or even
    // be stopped by SIGSTOP; SIGKILL ends it in both cases. The wait lets the process go before
    // the temporary folder, which the tests declare first, is removed.
    ~Host() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    QProcess &process() { return _process; }
    // Has an effect only before start(): a running process keeps the environment it was given.
    void setEnvironment(const QString &name, const QString &value) {
        auto env = _process.processEnvironment();
        env.insert(name, value);
        _process.setProcessEnvironment(env);
    }

    // Waits for a line starting with `prefix` after those already taken; returns it.
    QString take(const QString &prefix) {
        // Taking moves forward only. With the lines "link a" and "event activate", taking "event"
        // first passes over the link, and a later take of "link" will not find it. The order of
        // the takes in a test therefore also checks the order of the output.
        QDeadlineTimer deadline(waitMs);
        for (;;) {
            readLines();
            for (; _taken < _lines.size(); ++_taken) {
                if (_lines[_taken].startsWith(prefix))
                    return _lines[_taken++];
            }
            // Checked after the lines were read, so output printed just before the process ended
            // is still found. The text returned on failure makes the caller's comparison fail and
            // shows what did arrive; building it also drains stderr.
            if (deadline.hasExpired() || _process.state() == QProcess::NotRunning)
                return QStringLiteral("<no line starting with \"%1\"; got: %2; stderr: %3>")
                    .arg(prefix, _lines.join(QStringLiteral(" | ")), QString::fromUtf8(_process.readAllStandardError()));
            // No event loop runs here, so this call is what moves the child's output into the
            // buffer. The short slices let the loop notice the deadline and an ended process.
            _process.waitForReadyRead(100);
        }
    }

    void send(const QString &command) {
        _process.write((command + QLatin1Char('\n')).toUtf8());
        // Without an event loop the written bytes would otherwise stay in QProcess's buffer and
        // the host would not see the command.
        _process.waitForBytesWritten();
    }

    QStringList lines() {
        // Gives the whole history, including lines already taken or passed over, which is what the
        // tests need to count how often something was printed.
        readLines();
        return _lines;
    }

private:
    void readLines() {
        _buffer += _process.readAllStandardOutput();
        qsizetype end;
        // An incomplete last line stays in _buffer until its newline arrives. Decoding whole lines
        // also keeps a multi-byte UTF-8 character from being cut in two by a partial read.
        while ((end = _buffer.indexOf('\n')) >= 0) {
            _lines << QString::fromUtf8(_buffer.left(end));
            _buffer.remove(0, end + 1);
        }
    }

    QProcess _process;
    QString _program;
    QByteArray _buffer;
    QStringList _lines;
    qsizetype _taken = 0;
};

} // namespace

class HostProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quitRequestGivesOneShouldTerminateAndTheHostStays_data() {
        // The row value does double duty: it selects how the quit is asked for, and it is the name
        // the host is expected to log.
        QTest::addColumn<QString>("source");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("SIGHUP") << "SIGHUP";
        QTest::newRow("QCoreApplication::quit()") << "quit";
    }

    void quitRequestGivesOneShouldTerminateAndTheHostStays() {
        QFETCH(QString, source);
        QTemporaryDir home;
        Host host(home);
        // The main window is hidden after start.
        QCOMPARE(host.take("started"), QStringLiteral("started visible=false"));
        // The application's root fills the hidden window, which keeps its own size.
        host.send("mount");
        QCOMPARE(host.take("mount"), QStringLiteral("mounted root 1000x700 window 1000x700"));

        if (source == QLatin1String("quit"))
            host.send("quit");
        else
            ::kill(pid_t(host.process().processId()),
                   source == QLatin1String("SIGTERM") ? SIGTERM : source == QLatin1String("SIGINT") ? SIGINT : SIGHUP);
        QCOMPARE(host.take("event"), QStringLiteral("event should-terminate"));
        // The reply proves that the host still handles commands after the quit request. It also
        // gives a second event time to show up, so the count on the full history that follows
        // means something.
        host.send("ping");
        QCOMPARE(host.take("pong"), QStringLiteral("pong"));
        QCOMPARE(host.lines().filter(QStringLiteral("event")), QStringList{QStringLiteral("event should-terminate")});
        QCOMPARE(host.process().state(), QProcess::Running);

        // A later show takes effect; the application ends the process with its own code.
        host.send("show");
        QCOMPARE(host.take("visible"), QStringLiteral("visible true"));
        // A code other than 0 tells the application's own exit from a default one, and NormalExit
        // tells it from a death by the signal sent earlier.
        host.send("exit 7");
        QVERIFY(host.process().waitForFinished(waitMs));
        QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.process().exitCode(), 7);
        const QString errors = QString::fromUtf8(host.process().readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("Kyv_Access: quit requested (%1)").arg(source)), qPrintable(errors));
    }

    void secondStartActivatesTheRunningHost() {
        QTemporaryDir home;
        Host first(home);
        QCOMPARE(first.take("started"), QStringLiteral("started visible=false"));

        // Built on the same home, so it finds the first host, hands its start over and ends with
        // 0.
        Host second(home);
        QVERIFY(second.process().waitForFinished(waitMs));
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(second.lines().isEmpty()); // it never started an application of its own
        QCOMPARE(first.take("event"), QStringLiteral("event activate"));

        // A start for a deep link (as the link handler entry starts it) hands its links over
        // before the activation; other arguments stay behind.
        const QString link = QStringLiteral("kyv://install-config?url=https%3A%2F%2Fsub.example%2Fa%3Fb%3D1");
        Host third(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false);
        // Two links are mixed with arguments that are not links. The takes below expect the links
        // in the order given, then the activation; a wrongly forwarded argument printed as a link
        // would come up in place of the second one.
        third.start({QStringLiteral("--flag"), link, QStringLiteral("not a link"), QStringLiteral("kyv://second")});
        QVERIFY(third.process().waitForFinished(waitMs));
        QCOMPARE(third.process().exitCode(), 0);
        QCOMPARE(first.take("link"), QStringLiteral("link ") + link);
        QCOMPARE(first.take("link"), QStringLiteral("link kyv://second"));
        QCOMPARE(first.take("event"), QStringLiteral("event activate"));

        // The entry that makes the host the handler of those links starts this executable with the link.
        QFile entry(home.path() + QStringLiteral("/data/applications/com.tandrel.dravo.kyv.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The newlines on both sides make this match a whole line and not part of a longer one.
        QVERIFY2(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/kyv;\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + binDir + QStringLiteral("/Kyv_Access\" %u\n")), qPrintable(text));

        first.send("exit 0");
        QVERIFY(first.process().waitForFinished(waitMs));
        QCOMPARE(first.process().exitCode(), 0);
    }

    // A second start ends with 0 only when the running client took every link it carried: a
    // client that never answers, one that refuses, and a link too long to hand over each end it
    // with a word on stderr and a non-zero code.
    void secondStartSaysWhenItsLinksWereNotTaken_data() {
        QTest::addColumn<QString>("links"); // how the running client answers
        QTest::addColumn<bool>("tooLong");  // a link over the limit joins the short one
        QTest::addColumn<QString>("message");
        // These texts contain the counts of parts and links and the 300 ms set in the test below,
        // so a change to the number of links or to that limit has to be made here as well.
        QTest::newRow("no answer") << "hold" << false
                                   << "the running instance did not take this start: it answered 1 of 2 parts of the request within 300 ms";
        QTest::newRow("refused") << "refuse" << false
                                 << "the running instance did not take this start: it refused 1 of 1 links: not now";
        QTest::newRow("too long") << "take" << true
                                  << "1 link(s) longer than 65536 bytes not handed to the running instance";
    }
    void secondStartSaysWhenItsLinksWereNotTaken() {
        QFETCH(QString, links);
        QFETCH(bool, tooLong);
        QFETCH(QString, message);
        QTemporaryDir home;
        Host first(home);
        QCOMPARE(first.take("started"), QStringLiteral("started visible=false"));
        first.send("links " + links);
        // The echo has to be taken before the second start, for two reasons: it shows that the new
        // answer mode is in force, and "link" is a prefix of "links", so an echo left untaken
        // would be returned by the next take of "link".
        QCOMPARE(first.take("links"), "links " + links);

        const QString link = QStringLiteral("kyv://install-config?url=https%3A%2F%2Fsub.example%2Fs");
        QStringList arguments{link};
        // The padding alone is 70000 bytes, so the link is over the limit of 65536 whatever its
        // prefix adds.
        if (tooLong)
            arguments << QStringLiteral("kyv://install-config?url=") + QString(70000, QLatin1Char('a'));
        Host second(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false);
        // Shortens the wait for an answer so that the "no answer" row ends quickly; the value
        // appears in that row's message.
        second.setEnvironment(QStringLiteral("OSTREL_HOST_TEST_ANSWER_TIMEOUT_MS"), QStringLiteral("300"));
        second.start(arguments);
        QVERIFY(second.process().waitForFinished(waitMs));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(second.process().readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("Kyv_Access: ") + message), qPrintable(errors));
        // The code is 1 in the "too long" row too, although the running client accepted the short
        // link: handing over part of the links is not enough for 0.
        QCOMPARE(second.process().exitCode(), 1);
        // The short link reached the running client in every case; the long one never did.
        QCOMPARE(first.take("link"), QStringLiteral("link ") + link);
        QCOMPARE(first.take("event"), QStringLiteral("event activate"));
        // The trailing space in the filter leaves out the "links" echoes, so only links that
        // really arrived are counted.
        QVERIFY(first.lines().filter(QStringLiteral("link ")).size() == 1);

        // Once it takes links again, a later start with the same link ends with 0.
        first.send("links take");
        QCOMPARE(first.take("links"), QStringLiteral("links take"));
        // The same link is used again on purpose: its earlier refusal or missing answer must not
        // affect a new start.
        Host third(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false);
        third.start({link});
        QVERIFY(third.process().waitForFinished(waitMs));
        QCOMPARE(third.process().exitCode(), 0);
        QCOMPARE(first.take("link"), QStringLiteral("link ") + link);

        first.send("exit 0");
        QVERIFY(first.process().waitForFinished(waitMs));
    }

    // A start that gave up on a running client that was stopped, and said so, leaves nothing
    // behind: once that client goes on, neither its link nor its activation reaches the
    // application, and later starts are taken as before.
    void requestOfAStartThatGaveUpIsDropped() {
        QTemporaryDir home;
        Host first(home);
        QCOMPARE(first.take("started"), QStringLiteral("started visible=false"));
        // SIGSTOP leaves the first host alive but unable to answer, so the next start finds a
        // running instance and has to give up on it by timeout.
        const auto firstPid = pid_t(first.process().processId());
        ::kill(firstPid, SIGSTOP);

        Host second(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false);
        // Must be set before start(); it makes the second host give up after 300 ms while the
        // first is still stopped.
        second.setEnvironment(QStringLiteral("OSTREL_HOST_TEST_ANSWER_TIMEOUT_MS"), QStringLiteral("300"));
        second.start({QStringLiteral("kyv://install-config?url=stale")});
        QVERIFY(second.process().waitForFinished(waitMs));
        QCOMPARE(second.process().exitCode(), 1);
        const QString secondErrors = QString::fromUtf8(second.process().readAllStandardError());
        QVERIFY2(secondErrors.contains(QStringLiteral("Kyv_Access: the running instance did not take this start")),
                 qPrintable(secondErrors));

        ::kill(firstPid, SIGCONT);
        // Started after SIGCONT and without the shortened limit, so the resumed host has the
        // normal time to deal with the stale request first and then answer this one.
        Host third(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false);
        third.start({QStringLiteral("kyv://install-config?url=fresh")});
        QVERIFY(third.process().waitForFinished(waitMs));
        QCOMPARE(third.process().exitCode(), 0);
        // The different links tell the two requests apart: had the stale one been delivered, it
        // would be the first link line and this comparison would fail.
        QCOMPARE(first.take("link"), QStringLiteral("link kyv://install-config?url=fresh"));
        QCOMPARE(first.take("event"), QStringLiteral("event activate"));
        // The counts over the full history also catch a stale link or activation that was printed
        // next to the fresh one.
        QCOMPARE(first.lines().filter(QStringLiteral("link ")).size(), 1);
        QCOMPARE(first.lines().filter(QStringLiteral("event ")).size(), 1);
        // Each read drains stderr, so the pieces are added up over the retries. The message comes
        // through a different pipe than the lines above and may arrive later, which is why it is
        // polled for.
        QString firstErrors;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (firstErrors += QString::fromUtf8(first.process().readAllStandardError()))
                .contains(QStringLiteral("Kyv_Access: a later start stopped waiting for this one: the rest of its request is dropped")),
            qPrintable(firstErrors), waitMs);
        first.send("exit 0");
        QVERIFY(first.process().waitForFinished(waitMs));
    }

    // Hosts started at once all find no host to hand off to; the lock lets exactly one run, the
    // others hand off to it, and so does every later start.
    void hostsStartedAtOnceAgreeOnOne() {
        QTemporaryDir home;
        // Host holds a QProcess and cannot be copied or moved, so the vector keeps pointers.
        std::vector<std::unique_ptr<Host>> hosts;
        for (int i = 0; i < 3; ++i) {
            hosts.push_back(std::make_unique<Host>(home, QStringLiteral("OstrelTestApp"), binDir + QStringLiteral("/Kyv_Access"), false));
            // The delay widens the gap between looking for a running host and claiming the lock,
            // so that the three starts overlap reliably enough to compete for it.
            hosts.back()->setEnvironment(QStringLiteral("OSTREL_HOST_TEST_CLAIM_DELAY_MS"), QStringLiteral("300"));
        }
        // The hosts are built first and started in a loop of their own, which keeps the starts
        // close together.
        for (auto &host : hosts)
            host->start();
        auto finished = [&] {
            return std::count_if(hosts.begin(), hosts.end(),
                                 [](const auto &host) { return host->process().state() == QProcess::NotRunning; });
        };
        QDeadlineTimer deadline(waitMs);
        // state() changes only when QProcess gets to handle the child's exit. Without an event
        // loop the short waits do that, in turn for each host, because it is not known which two
        // will end.
        while (finished() < 2 && !deadline.hasExpired())
            for (auto &host : hosts)
                host->process().waitForFinished(20);
        // Exactly two must have ended. With one host still running, the loop below is sure to set
        // winner before it is used.
        QCOMPARE(int(finished()), 2);
        Host *winner = nullptr;
        for (auto &host : hosts) {
            if (host->process().state() == QProcess::NotRunning) {
                QCOMPARE(host->process().exitCode(), 0);
                // A host that lost must not have started an application, so it has printed
                // nothing.
                QVERIFY(host->lines().isEmpty());
            } else {
                winner = host.get();
            }
        }
        QCOMPARE(winner->take("started"), QStringLiteral("started visible=false"));
        // One activation for each of the two hosts that handed off.
        QCOMPARE(winner->take("event"), QStringLiteral("event activate"));
        QCOMPARE(winner->take("event"), QStringLiteral("event activate"));

        Host later(home);
        QVERIFY(later.process().waitForFinished(waitMs));
        QCOMPARE(later.process().exitCode(), 0);
        QCOMPARE(winner->take("event"), QStringLiteral("event activate"));

        winner->send("exit 0");
        QVERIFY(winner->process().waitForFinished(waitMs));
    }

    // The executable sits in a folder whose name needs every kind of quoting in the entry.
    void launchAtStartupWritesReadsAndRemovesTheAutostartEntry() {
        QTemporaryDir home;
        // Contains blanks, double quotes, a dollar sign, a percent sign and a backslash, so both
        // the Exec quoting and the value escaping have work to do.
        const QString folder = home.path() + QStringLiteral("/odd \"dir\" $HOME 100% back\\slash");
        QVERIFY(QDir().mkpath(folder));
        // The library is copied along because the host loads it from the folder of its own
        // executable. QFile::copy() keeps the permissions, so the copy can be run.
        for (const QString &name : {QStringLiteral("Kyv_Access"), QStringLiteral("libOstrelTestApp.so")})
            QVERIFY(QFile::copy(binDir + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
        // Follows from XDG_CONFIG_HOME, which the Host constructor points at home/config.
        const QString entry = home.path() + QStringLiteral("/config/autostart/com.tandrel.dravo.kyv.desktop");

        Host host(home, QStringLiteral("OstrelTestApp"), folder + QStringLiteral("/Kyv_Access"));
        QCOMPARE(host.take("started"), QStringLiteral("started visible=false"));
        // The prefix ends before the method name, so a reply to a different method is also taken
        // and then fails the comparison with both names in view.
        const QString prefix = QStringLiteral("reply launch_at_startup ");

        host.send("call launch_at_startup launchAtStartupIsEnabled");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupIsEnabled success(false)");
        host.send("call launch_at_startup launchAtStartupSetEnabled {\"setEnabledValue\": true}");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupSetEnabled success(null)");
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // In the file "$" stands as two backslashes and "$", "%" as "%%", and the one backslash of
        // the folder name as four. Unlike the link handler's entry, the line ends at the closing
        // quote, without a field code.
        const QString execLine = QStringLiteral("Exec=\"") + home.path()
            + QStringLiteral("/odd \\\\\"dir\\\\\" \\\\$HOME 100%% back\\\\\\\\slash/Kyv_Access\"");
        // Splitting into lines compares the Exec line as a whole, so extra text after the quoted
        // path would fail the check.
        QVERIFY2(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).contains(execLine), qPrintable(execLine));
        host.send("call launch_at_startup launchAtStartupIsEnabled");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupIsEnabled success(true)");

        host.send("call launch_at_startup launchAtStartupSetEnabled {\"setEnabledValue\": false}");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupSetEnabled success(null)");
        // Switching off removes the file itself; an entry left in place but marked as disabled
        // would not pass.
        QVERIFY(!QFile::exists(entry));
        host.send("call launch_at_startup launchAtStartupIsEnabled");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupIsEnabled success(false)");
        // A method the channel does not know must get a reply as well, so that the caller is not
        // left waiting.
        host.send("call launch_at_startup launchAtStartupToggle");
        QCOMPARE(host.take(prefix), prefix + "launchAtStartupToggle notImplemented");

        host.send("exit 0");
        QVERIFY(host.process().waitForFinished(waitMs));
    }

    void unusableApplicationLibraryEndsWithAClearError_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("entryResult");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The host's own refusals end with 1. The last row expects the value the application's
        // entry returned, 3, to become the exit code, which is why it differs from 1.
        QTest::newRow("no entry function")
            << "OstrelTestAppNoEntry" << "" << 1
            << "the application library " + binDir + "/libOstrelTestAppNoEntry.so has no entry function ostrelAppMain";
        QTest::newRow("missing library") << "NoSuchLibrary" << "" << 1
                                         << "cannot load the application library NoSuchLibrary from " + binDir;
        // The name is refused before anything is loaded, so the setting cannot point outside the
        // application's folder.
        QTest::newRow("path instead of a name") << "../lib/App" << "" << 1
                                                << "the application library name \"../lib/App\" is not a plain library name";
        QTest::newRow("entry refuses to start") << "OstrelTestApp" << "3" << 3
                                                << "the application failed to start (its entry returned 3)";
    }

    void unusableApplicationLibraryEndsWithAClearError() {
        QFETCH(QString, library);
        QFETCH(QString, entryResult);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_APP_LIBRARY"), library);
        env.insert(QStringLiteral("OSTREL_TEST_APP_ENTRY_RESULT"), entryResult);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(binDir + QStringLiteral("/Kyv_Access"), {});
        QVERIFY(process.waitForFinished(waitMs));
        // Rules out a crash, for example from calling an entry function that was not found: the
        // host has to notice the problem and end by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("Kyv_Access: ") + message), qPrintable(errors));
    }
};

// The test process needs no GUI of its own; the hosts it starts run on Qt's offscreen platform, so
// no display is required.
QTEST_GUILESS_MAIN(HostProcessTest)
#include "host_process_test.moc"
