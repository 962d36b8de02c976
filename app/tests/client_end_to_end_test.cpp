// The whole client on a real X server (xvfb-run): Kyv_Access with the real App library, a
// temporary home, the shipped geo data and the real core. Waits for the window, writes a
// screenshot to build/screenshots/client_home.png, asks the client to quit (SIGTERM, the way the
// desktop asks) and checks that the core process is gone with it.
#include "client_process_support.h"

#include <QGuiApplication>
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
};

QTEST_MAIN(ClientEndToEndTest)
#include "client_end_to_end_test.moc"
