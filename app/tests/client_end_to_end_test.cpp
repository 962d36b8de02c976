// The whole client on a real X server (xvfb-run): Kyv_Access with the real App library, a
// temporary home, the shipped geo data and the real core. The user had a proxy of their own in
// the desktop settings (gsettings on a keyfile backend in that home) before the client switched
// the system proxy on at start. The client is started as a user would, a link clicked elsewhere
// reaches it through a second start, the desktop asks it to quit (SIGTERM), and its core is killed
// under it. Then the same home with a damaged database (kept, recovered, told), and a start that
// fails (its error screen ends on SIGTERM and on the window's close). Screenshots go to
// build/screenshots/client_*.png.
#include "client_process_support.h"
#include "task_test_support.h"
#include "test_ports.h"

#include "database/database.h"

#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

using namespace clientprocess;

namespace {

QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

// The mixed port of this run: a free one, so clients of other runs on this machine do not meet it.
int &mixedPort() {
    static int port = 0;
    return port;
}

const QString gnome = QStringLiteral("org.gnome.system.proxy");
const QString gnomeHttp = QStringLiteral("org.gnome.system.proxy.http");

QString gsettings(const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment env = environment(home().path());
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    process.setProcessEnvironment(env);
    process.start(QStandardPaths::findExecutable(QStringLiteral("gsettings")), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
QString desktop(const QString &schema, const QString &key) { return gsettings({QStringLiteral("get"), schema, key}); }

// The user's own proxy, with credentials, as it was before the client started.
void setUsersProxy() {
    gsettings({QStringLiteral("set"), gnome, QStringLiteral("mode"), QStringLiteral("'manual'")});
    gsettings({QStringLiteral("set"), gnome, QStringLiteral("ignore-hosts"), QStringLiteral("['corp.example']")});
    gsettings({QStringLiteral("set"), gnomeHttp, QStringLiteral("host"), QStringLiteral("'proxy.corp'")});
    gsettings({QStringLiteral("set"), gnomeHttp, QStringLiteral("port"), QStringLiteral("3128")});
    gsettings({QStringLiteral("set"), gnomeHttp, QStringLiteral("use-authentication"), QStringLiteral("true")});
    gsettings({QStringLiteral("set"), gnomeHttp, QStringLiteral("authentication-user"), QStringLiteral("'alice'")});
}
bool usersProxyIsBack() {
    return desktop(gnome, QStringLiteral("mode")) == QLatin1String("'manual'")
        && desktop(gnome, QStringLiteral("ignore-hosts")) == QLatin1String("['corp.example']")
        && desktop(gnomeHttp, QStringLiteral("host")) == QLatin1String("'proxy.corp'")
        && desktop(gnomeHttp, QStringLiteral("port")) == QLatin1String("3128")
        && desktop(gnomeHttp, QStringLiteral("use-authentication")) == QLatin1String("true")
        && desktop(gnomeHttp, QStringLiteral("authentication-user")) == QLatin1String("'alice'");
}
bool desktopPointsAtTheClient() {
    return desktop(gnomeHttp, QStringLiteral("host")) == QLatin1String("'127.0.0.1'")
        && desktop(gnomeHttp, QStringLiteral("port")) == QString::number(mixedPort())
        && desktop(gnomeHttp, QStringLiteral("use-authentication")) == QLatin1String("false");
}

QString screenshotDir() {
    const QString dir = QStringLiteral(OSTREL_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir;
}
bool screenshot(const QString &name) {
    return QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotDir() + QStringLiteral("/client_") + name + QStringLiteral(".png"));
}

// One client process on the test's home; its merged output is collected as it comes.
struct Client : ClientProcess {
    explicit Client(const QStringList &arguments = {}) : ClientProcess(home().path(), arguments, keyfileSettings()) {}
    static QProcessEnvironment keyfileSettings() {
        QProcessEnvironment env;
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        return env;
    }
    QList<qint64> cores() { return childrenNamed(process.processId(), QStringLiteral("OstrelCore")); }
    bool endsWithin(int ms) {
        if (!process.waitForFinished(ms))
            return false;
        log += QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // SIGTERM, as the desktop asks a program to quit; true when it ended cleanly.
    bool quit() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return endsWithin(15000);
    }
};

} // namespace

class ClientEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        QVERIFY(home().isValid());
        // A user who has accepted the disclaimer, runs one local profile at start with the system
        // proxy on, and starts and stops the proxy with Ctrl+Shift+S.
        Config config;
        config.appSettingProps.disclaimerAccepted = true;
        config.appSettingProps.autoRun = true;
        config.appSettingProps.autoCheckUpdate = false;
        config.networkProps.systemProxy = true;
        config.currentProfileId = 1;
        mixedPort() = testports::freePort();
        config.patchDravoConfig.mixedPort = mixedPort();
        config.patchDravoConfig.dns.listen = QStringLiteral("127.0.0.1:%1").arg(testports::freePort());
        config.hotKeyActions = {HotKeyAction{.action = HotAction::start,
                                             .key = 'S',
                                             .modifiers = {KeyboardModifier::control, KeyboardModifier::shift}}};
        QVERIFY(prepareHome(home().path(), config));
        QVERIFY(storeLocalProfile(1, QStringLiteral("Local")));
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("gsettings is not installed (scripts/setup installs it)");
        setUsersProxy();
        QVERIFY2(usersProxyIsBack(), "the org.gnome.system.proxy schema is not installed");
    }

    void startsShowsTakesALinkAndQuitsWithTheCore() {
        QHttpServer subscription;
        subscription.route(QStringLiteral("/sub"), [] { return QHttpServerResponse(QByteArray(localProfileText)); });
        const quint16 port = subscription.listen(QHostAddress::LocalHost);
        QVERIFY(port);

        Client client;
        QVERIFY(client.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        QList<qint64> cores;
        QTRY_VERIFY_WITH_TIMEOUT(!(cores = client.cores()).isEmpty(), 30000);
        QVERIFY(QFileInfo::exists(appPath().homeDirPath() + QStringLiteral("/database.sqlite")));
        // Running from the start, the desktop proxy points at the client, without the user's credentials.
        QTRY_VERIFY_WITH_TIMEOUT(desktopPointsAtTheClient(), 30000);
        QTest::qWait(1500); // let the first frames settle for the picture
        QVERIFY(screenshot(QStringLiteral("home")));

        // A link clicked in a browser starts the client again, as its desktop entry says; the
        // running client takes the link and asks whether to add the subscription.
        const QString link = QStringLiteral("kyv://install-config?url=")
                           + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/sub").arg(port)));
        QFile entry(home().path() + QStringLiteral("/data/applications/com.tandrel.dravo.kyv.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("MimeType=x-scheme-handler/kyv;")));
        Client second({link});
        QVERIFY(second.process.waitForFinished(15000));
        QCOMPARE(second.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.output().contains(QStringLiteral("onAppLink: kyv://install-config")), 15000);
        QTest::qWait(1000);
        QVERIFY(screenshot(QStringLiteral("deep_link")));
        // Enter confirms the prompt; the subscription is fetched and becomes a profile.
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(appPath().profilesPath()).entryList({QStringLiteral("*.yaml")}).size() == 2, 20000);

        // The desktop asks it to quit: the user's own proxy comes back exactly, the core goes.
        QVERIFY2(client.quit(), qPrintable(client.output()));
        for (qint64 core : cores)
            QTRY_VERIFY_WITH_TIMEOUT(!running(core), 5000);
        QVERIFY(usersProxyIsBack());
        const QString log = client.output();
        // A clean run: no QML warnings, no error lines.
        QVERIFY2(!log.contains(QStringLiteral(".qml:")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("exception:")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Error:")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[APP] exit")), qPrintable(log));
    }

    // The core dies under a running client: the run ends, the desktop gets the user's proxy back,
    // and switching on again starts a new core and points the desktop at it.
    void coreKilledUnderARunningClient() {
        Client client;
        QVERIFY(client.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        QList<qint64> cores;
        QTRY_VERIFY_WITH_TIMEOUT(!(cores = client.cores()).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desktopPointsAtTheClient(), 30000);

        for (qint64 core : cores)
            ::kill(static_cast<pid_t>(core), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(usersProxyIsBack(), 15000);
        QVERIFY(client.cores().isEmpty());
        QTest::qWait(1000);
        QVERIFY(screenshot(QStringLiteral("core_lost")));

        // The user switches on again (the start hotkey).
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}) == 0);
        QList<qint64> restarted;
        QTRY_VERIFY_WITH_TIMEOUT(!(restarted = client.cores()).isEmpty(), 30000);
        QVERIFY(restarted != cores);
        QTRY_VERIFY_WITH_TIMEOUT(desktopPointsAtTheClient(), 30000);
        QVERIFY2(!client.output().contains(QStringLiteral("Core did not answer")), qPrintable(client.log));

        QVERIFY2(client.quit(), qPrintable(client.output()));
        QVERIFY(usersProxyIsBack());
    }

    // The core hangs (stopped, it acts on no signal but SIGKILL) and the desktop asks the client to
    // quit: the client ends within its exit time, and its core ends with it instead of staying
    // behind on the mixed port.
    void quitWithAHungCoreLeavesNoCoreBehind() {
        Client client;
        QVERIFY(client.process.waitForStarted());
        QList<qint64> cores;
        QTRY_VERIFY_WITH_TIMEOUT(!(cores = client.cores()).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desktopPointsAtTheClient(), 30000);
        for (qint64 core : cores)
            QCOMPARE(::kill(static_cast<pid_t>(core), SIGSTOP), 0);

        QVERIFY2(client.quit(), qPrintable(client.output()));
        for (qint64 core : cores)
            QTRY_VERIFY_WITH_TIMEOUT(!running(core), 5000);
        QVERIFY(usersProxyIsBack());
    }

    // FIFOs where the client keeps its system proxy record and where the desktop keeps the
    // client's entries hold nothing up: the window shows, the desktop points at the client (the
    // record named and written anew), the entries are replaced, and the quit brings the user's
    // proxy back.
    void filesThatAreNoRegularFilesDoNotHoldTheStart() {
        const QString record = appPath().homeDirPath() + QStringLiteral("/system_proxy_record.json");
        const QStringList entries{home().path() + QStringLiteral("/config/autostart/com.tandrel.dravo.kyv.desktop"),
                                  home().path() + QStringLiteral("/data/applications/com.tandrel.dravo.kyv.desktop")};
        for (const QString &path : QStringList{record} + entries) {
            QFile::remove(path);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        Client client;
        QVERIFY(client.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desktopPointsAtTheClient(), 30000);
        QVERIFY2(client.output().contains(QStringLiteral("The system proxy record %1 is unreadable: not a regular file").arg(record)),
                 qPrintable(client.log));
        QVERIFY(QFileInfo(record).isFile());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(entries.last()).isFile(), 10000);
        QVERIFY2(client.quit(), qPrintable(client.output()));
        QVERIFY2(usersProxyIsBack(), qPrintable(client.log));
        QVERIFY(!QFileInfo::exists(record));
        QFile::remove(entries.first());
    }

    // The database of the first start, with two profiles, is overwritten with random bytes (its
    // profile files stay): the client keeps the file, starts on a new one with both profiles
    // attached again, tells the user, and still quits on SIGTERM.
    void damagedDatabaseIsKeptRecoveredAndTold() {
        const QString path = appPath().databasePath();
        QVERIFY(QDir(appPath().profilesPath()).removeRecursively()); // the files of the runs before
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

    // A data folder on a read-only file system (mounted so in a mount namespace of the client's
    // own) is not another instance: the client shows its start-up error screen naming the folder
    // and the reason, and still ends on the desktop's quit request.
    void readOnlyDataFolderShowsTheErrorScreen() {
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
            QSKIP("no mount namespace of its own can be made here (it needs root)");
        const QString folder = appPath().homeDirPath();
        QProcess client;
        QProcessEnvironment env = environment(home().path());
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        QString log;
        QObject::connect(&client, &QProcess::readyRead, [&] { log += QString::fromUtf8(client.readAll()); });
        client.start(QStringLiteral("unshare"),
                     {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                      QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\""),
                      QStringLiteral("sh"), folder, QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access")});
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Kyv Access")), 30000);
        const QString shown = QStringLiteral("The data folder %1 cannot be written: Read-only file system").arg(folder);
        QTRY_VERIFY2_WITH_TIMEOUT(log.contains(shown), qPrintable(log), 10000);
        QVERIFY2(!log.contains(QStringLiteral("another instance owns the data directory")), qPrintable(log));
        QTest::qWait(500);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotDir() + QStringLiteral("/client_read_only_folder.png")));
        ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
        QVERIFY2(client.waitForFinished(15000), qPrintable(log));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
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
