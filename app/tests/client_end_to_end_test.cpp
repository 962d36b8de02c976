// The whole client on a real X server (xvfb-run): Kyv_Access with the real App library, a
// temporary home, the shipped geo data and the real core. The user had a proxy of their own in
// the desktop settings (gsettings on a keyfile backend in that home) before the client switched
// the system proxy on at start. The client is started as a user would, a link clicked elsewhere
// reaches it through a second start, the desktop asks it to quit (SIGTERM), and its core is killed
// under it. Screenshots go to build/screenshots/client_*.png.
#include "client_process_support.h"

#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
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

bool screenshot(const QString &name) {
    const QString dir = QStringLiteral(OSTREL_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/client_") + name + QStringLiteral(".png"));
}

// One client process; its merged output is kept.
struct Client {
    QProcess process;
    QString log;

    explicit Client(const QStringList &arguments = {}) {
        QProcessEnvironment env = environment(home().path());
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), arguments);
    }
    ~Client() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString output() {
        log += QString::fromUtf8(process.readAll());
        return log;
    }
    QList<qint64> cores() { return childrenNamed(process.processId(), QStringLiteral("OstrelCore")); }
    // SIGTERM, as the desktop asks a program to quit; true when it ended cleanly.
    bool quit() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::Any));
            mixedPort() = probe.serverPort();
        }
        config.patchDravoConfig.mixedPort = mixedPort();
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
};

QTEST_MAIN(ClientEndToEndTest)
#include "client_end_to_end_test.moc"
