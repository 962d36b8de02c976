// The whole client on a real X server (xvfb-run): Kyv_Access with the real App library, a
// temporary home, the shipped geo data and the real core. Waits for the window, writes a
// screenshot to build/screenshots/client_home.png, asks the client to quit (SIGTERM, the way the
// desktop asks) and checks that the core process is gone with it. Then the same home with a
// damaged database (kept, recovered, told), and a start that fails (its error screen ends on
// SIGTERM and on the window's close).
#include "client_process_support.h"
#include "task_test_support.h"

#include "database/database.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace clientprocess;

namespace {

QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

QString screenshotDir() {
    const QString dir = QStringLiteral(OSTREL_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The client started on the test's home, its output collected as it comes.
struct Client {
    QProcess process;
    QString log;

    Client() {
        process.setProcessEnvironment(environment(home().path()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { log += QString::fromUtf8(process.readAll()); });
        process.start(QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), {});
    }
    ~Client() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool endsWithin(int ms) {
        if (!process.waitForFinished(ms))
            return false;
        log += QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

} // namespace

class ClientEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        QVERIFY(home().isValid());
        // The stored settings of a user who has accepted the disclaimer, written where the client
        // reads them.
        Config config;
        config.appSettingProps.disclaimerAccepted = true;
        QVERIFY(prepareHome(home().path(), config));
    }

    void startsShowsAndQuitsWithTheCore() {
        QProcess client;
        client.setProcessEnvironment(environment(home().path()));
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), {});
        QVERIFY(client.waitForStarted());
        auto output = [&client] { return QString::fromUtf8(client.readAll()); };
        QString log;

        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        QList<qint64> cores;
        QTRY_VERIFY_WITH_TIMEOUT(!(cores = childrenNamed(client.processId(), QStringLiteral("OstrelCore"))).isEmpty(),
                                 30000);
        QVERIFY(QFileInfo::exists(appPath().homeDirPath() + QStringLiteral("/database.sqlite")));
        QTest::qWait(1500); // let the first frames settle for the picture
        const QString dir = QStringLiteral(OSTREL_BIN_DIR) + QStringLiteral("/../screenshots");
        QDir().mkpath(dir);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/client_home.png")));

        ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
        QVERIFY(client.waitForFinished(15000));
        log = output();
        QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, qPrintable(log));
        for (qint64 core : cores)
            QTRY_VERIFY_WITH_TIMEOUT(!running(core), 5000);
        // A clean start: no QML warnings, no error lines.
        QVERIFY2(!log.contains(QStringLiteral(".qml:")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("exception:")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Error:")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[APP] exit")), qPrintable(log));
    }

    // The database of the first start, with two profiles, is overwritten with random bytes (its
    // profile files stay): the client keeps the file, starts on a new one with both profiles
    // attached again, tells the user, and still quits on SIGTERM.
    void damagedDatabaseIsKeptRecoveredAndTold() {
        const QString path = appPath().databasePath();
        {
            Database db([path] { return path; });
            QList<Profile> profiles{Profile::normal(QStringLiteral("one")), Profile::normal(QStringLiteral("two"))};
            runTask(db.restore(profiles, {}, {}, {}, {}));
            QDir().mkpath(appPath().profilesPath());
            for (const Profile &profile : profiles) {
                QFile file(appPath().getProfilePath(profile.id));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("proxies: []\n");
            }
        }
        QFile database(path);
        QVERIFY(database.open(QIODevice::ReadWrite));
        QByteArray damaged(database.size(), '\0');
        for (char &c : damaged)
            c = char(QRandomGenerator::global()->bounded(256));
        database.write(damaged);
        database.close();

        Client client;
        QVERIFY(client.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(client.log.contains(QStringLiteral("Recovered the damaged database, kept as ")), 10000);
        QVERIFY2(client.log.contains(QStringLiteral(": 0 profiles, 0 scripts, 0 rules, 0 proxy groups; 2 profile files attached again")),
                 qPrintable(client.log));
        QTest::qWait(1500); // the message on screen, for the picture
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotDir() + QStringLiteral("/client_damaged_database.png")));

        const QStringList kept = QDir(appPath().homeDirPath()).entryList({QStringLiteral("database.sqlite.damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(appPath().homeDirPath() + QLatin1Char('/') + kept.first());
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QVERIFY(keptFile.readAll() == damaged);

        ::kill(static_cast<pid_t>(client.process.processId()), SIGTERM);
        QVERIFY2(client.endsWithin(15000), qPrintable(client.log));
        QVERIFY2(!client.log.contains(QStringLiteral("exception:")), qPrintable(client.log));
    }

    // A start that cannot go on (stored data of a newer version) shows the error screen, which ends
    // the process when the desktop asks it to quit and when its window is closed.
    void failedStartEndsOnQuitRequests_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("window closed") << true;
    }
    void failedStartEndsOnQuitRequests() {
        QFETCH(bool, close);
        preferences().setVersionNow(Migration::currentVersion + 1);
        Client client;
        QVERIFY(client.process.waitForStarted());
        QList<quint32> windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = shownWindows(QStringLiteral("Kyv Access"))).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(client.log.contains(QStringLiteral("is newer than")), 10000);
        if (!close) {
            QTest::qWait(500);
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotDir() + QStringLiteral("/client_init_failure.png")));
            ::kill(static_cast<pid_t>(client.process.processId()), SIGTERM);
        } else {
            QVERIFY(requestClose(windows.first()));
        }
        QVERIFY2(client.endsWithin(15000), qPrintable(client.log));
        preferences().setVersionNow(Migration::currentVersion);
    }
};

QTEST_MAIN(ClientEndToEndTest)
#include "client_end_to_end_test.moc"
