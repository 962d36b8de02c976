#include "console_capture.h"
#include "common/common_print.h"
#include "common/single_instance_lock.h"
#include "common/app_path.h"
#include "common/deep_link_channel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// One run of the helper application on a given home directory.
class Instance {
public:
    Instance(const QString &home, const QString &temporary, const QStringList &links = {}) {
        _process.start(QStringLiteral(OSTREL_BIN_DIR "/instance_helper"), QStringList{home, temporary} + links);
    }
    ~Instance() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // Waits for a line on standard output.
    QString nextLine(int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!_process.canReadLine()) {
            if (deadline.hasExpired() || !_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return {};
        }
        return QString::fromUtf8(_process.readLine()).trimmed();
    }

    bool finished(int timeoutMs = 10000) { return _process.waitForFinished(timeoutMs); }
    int exitCode() const { return _process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return _process.exitStatus(); }
    QString errors() { return QString::fromUtf8(_process.readAllStandardError()); }
    QString output() { return QString::fromUtf8(_process.readAllStandardOutput()); }
    void crash() {
        ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        _process.waitForFinished(5000);
    }

private:
    QProcess _process;
};

// A folder of its own for a test's runs: the home folder at `homeName` in it (left for the helper
// to make) and a temporary folder, made.
struct Folders {
    QTemporaryDir dir;
    QString home;
    QString temporary;

    explicit Folders(const QString &homeName = QStringLiteral("home"))
        : home(dir.filePath(homeName)), temporary(dir.filePath(QStringLiteral("tmp"))) {
        QDir().mkpath(temporary);
    }
};

const QString exitLine = QStringLiteral("[APP] another instance owns the data directory, exiting");

} // namespace

class SingleInstanceLockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(QFile::exists(QStringLiteral(OSTREL_BIN_DIR "/instance_helper"))); }

    void acquireIsHeldOncePerProcess() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Ostrel.lock"));
        SingleInstanceLock lock;
        lock.setResolvePath([path] { return path; });
        QVERIFY(lock.acquire());
        QVERIFY(lock.held());
        QVERIFY(QFile::exists(path));
        QVERIFY(lock.acquire()); // asked again (window initialisation): granted without touching the file

        // Another holder of the same file is refused, with the reason logged.
        ConsoleCapture console;
        SingleInstanceLock other;
        other.setResolvePath([path] { return path; });
        QVERIFY(!other.acquire());
        QVERIFY(!other.held());
        QVERIFY(other.unusableReason().isEmpty()); // another instance, not a folder at fault
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines[0].startsWith(QStringLiteral("[APP] single instance lock acquire failed ")),
                 qPrintable(console.lines[0]));

        // A lock file that cannot be created: false, never a throw.
        SingleInstanceLock missing;
        missing.setResolvePath([&] { return dir.filePath(QStringLiteral("no/such/dir/Ostrel.lock")); });
        QVERIFY(!missing.acquire());
        QCOMPARE(console.lines.size(), 2);
        QCOMPARE(missing.unusableReason(), "The data folder " + dir.filePath(QStringLiteral("no/such/dir"))
                                               + " cannot be written: No such file or directory");
    }

    void secondProcessExitsOnFirstStartOfNewHome() {
        const Folders folders(QStringLiteral("fresh/home")); // the home folder does not exist yet
        const QString &home = folders.home, &temporary = folders.temporary;

        Instance first(home, temporary);
        QCOMPARE(first.nextLine(), QStringLiteral("READY"));
        QVERIFY(QFile::exists(home + QStringLiteral("/Ostrel.lock")));

        Instance second(home, temporary);
        QVERIFY(second.finished());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QStringList errors = second.errors().split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(errors.contains(exitLine), qPrintable(errors.join(u'\n')));
        QVERIFY(second.output().isEmpty()); // never got as far as the application

        // A crashed holder leaves its lock file and socket behind; neither blocks the next start.
        first.crash();
        QVERIFY(QFile::exists(home + QStringLiteral("/Ostrel.lock")));
        Instance third(home, temporary);
        QCOMPARE(third.nextLine(), QStringLiteral("READY"));
        Instance fourth(home, temporary, {QStringLiteral("kyv://install-config?url=https%3A%2F%2Fa.example%2Fs")});
        QVERIFY(fourth.finished());
        QCOMPARE(fourth.exitCode(), 0);
        QCOMPARE(third.nextLine(), QStringLiteral("LINK https://a.example/s"));
    }

    void deepLinkReachesTheRunningInstance() {
        const Folders folders;
        const QString &home = folders.home, &temporary = folders.temporary;
        const QString secret = QStringLiteral("s3cr3t-token");
        const QString link =
            QStringLiteral("kyv://install-config?url=https%3A%2F%2Fsub.example.com%2Fapi%3Ftoken%3D") + secret;

        // A first start with a link handles it itself, once it listens.
        Instance first(home, temporary, {link});
        QCOMPARE(first.nextLine(), QStringLiteral("READY"));
        QCOMPARE(first.nextLine(), QStringLiteral("LINK https://sub.example.com/api?token=") + secret);

        // A later start hands its links over and exits; only install-config links with a url count.
        Instance second(home, temporary,
                        {QStringLiteral("kyv://other?url=https%3A%2F%2Fx.example"), QStringLiteral("kyv://install-config"),
                         link});
        QVERIFY(second.finished());
        QCOMPARE(second.exitCode(), 0);
        const QString secondErrors = second.errors();
        QVERIFY(secondErrors.contains(exitLine));
        QVERIFY(!secondErrors.contains(secret));
        QCOMPARE(first.nextLine(), QStringLiteral("LINK https://sub.example.com/api?token=") + secret);

        first.crash();
        const QString firstErrors = first.errors();
        QCOMPARE(firstErrors.count(QStringLiteral("[APP] onAppLink: kyv://install-config")), 3);
        QCOMPARE(firstErrors.count(QStringLiteral("[APP] onAppLink: kyv://other")), 1);
        QVERIFY2(!firstErrors.contains(secret), qPrintable(firstErrors)); // log lines never show a link's query
        QVERIFY(first.output().isEmpty()); // the ignored links reached no handler
    }

    // A link too long for the hand-over is taken by no start, and each says so on its error
    // output; a later start whose links do not all reach the holder ends with a failure: such a
    // link, and a holder that drops the connection.
    void failedHandOverEndsTheStartWithAFailure() {
        const Folders folders;
        const QString &home = folders.home, &temporary = folders.temporary;
        const QString link = QStringLiteral("kyv://install-config?url=https%3A%2F%2Fa.example%2Fs");
        const QString tooLong = link + QStringLiteral("%2Fx").repeated(int(DeepLinkChannel::maxLinkLength / 4));

        Instance first(home, temporary, {tooLong, link});
        QCOMPARE(first.nextLine(), QStringLiteral("READY"));
        QCOMPARE(first.nextLine(), QStringLiteral("LINK https://a.example/s"));
        Instance second(home, temporary, {tooLong, link});
        QVERIFY(second.finished());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.errors().contains(QStringLiteral("[APP] 1 deep link(s) longer than 65536 bytes not handed to the running instance")),
                 qPrintable(second.errors()));
        QCOMPARE(first.nextLine(), QStringLiteral("LINK https://a.example/s")); // the others still go
        first.crash();
        QVERIFY(first.output().isEmpty()); // the long link reached no handler
        const QString firstErrors = first.errors();
        QVERIFY2(firstErrors.contains(QStringLiteral("[APP] 1 deep link(s) longer than 65536 bytes ignored")), qPrintable(firstErrors));

        // The lock is held here, and the link socket drops every connection unanswered.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});
        SingleInstanceLock held;
        QVERIFY(held.acquire());
        QLocalServer::removeServer(appPath().linkSocketPath());
        QLocalServer server;
        QVERIFY(server.listen(appPath().linkSocketPath()));
        Instance third(home, temporary, {link});
        QVERIFY(server.waitForNewConnection(10000));
        server.nextPendingConnection()->abort();
        QVERIFY(third.finished());
        QCOMPARE(third.exitCode(), 1);
        const QString errors = third.errors();
        QVERIFY2(errors.contains(QStringLiteral("[APP] handing deep links to the running instance failed: ")), qPrintable(errors));
        QVERIFY(errors.contains(exitLine));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceLockTest)
#include "single_instance_lock_test.moc"
