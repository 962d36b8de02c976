// The whole client on a real X server (xvfb-run): Kyv_Access with the real App library, a
// temporary home, the shipped geo data and the real core. Waits for the window, writes a
// screenshot to build/screenshots/client_home.png, asks the client to quit (SIGTERM, the way the
// desktop asks) and checks that the core process is gone with it.
#include "common/app_path.h"
#include "database/migration.h"
#include "database/preferences.h"
#include "models/config.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

// The process ids whose parent is `parent` and whose command name is `name`.
QList<qint64> childrenNamed(qint64 parent, const QString &name) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // pid (comm) state ppid ...
        const qsizetype open = text.indexOf(QLatin1Char('(')), close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < 0)
            continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (text.mid(open + 1, close - open - 1) == name && rest.value(1).toLongLong() == parent)
            found << pid;
    }
    return found;
}

// Alive and not a zombie waiting to be reaped.
bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(stat.readAll());
    return text.mid(text.lastIndexOf(QLatin1Char(')')) + 2, 1) != QLatin1String("Z");
}

bool windowShown(const QString &title) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
    search.waitForFinished(5000);
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

class ClientEndToEndTest : public QObject {
    Q_OBJECT

private:
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString root = home().path();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.remove(QStringLiteral("OSTREL_APP_LIBRARY"));
        return env;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        QVERIFY(home().isValid());
        QDir().mkpath(home().path() + QStringLiteral("/runtime"));
        QFile::setPermissions(home().path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The stored settings of a user who has accepted the disclaimer, written where the client
        // reads them.
        const QProcessEnvironment env = clientEnvironment();
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, env.value(QLatin1String(name)).toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("Kyv_Access"));
        QDir().mkpath(appPath().homeDirPath());
        Config config;
        config.appSettingProps.disclaimerAccepted = true;
        QVERIFY(preferences().saveConfigNow(config));
        preferences().setVersionNow(Migration::currentVersion);
    }

    void startsShowsAndQuitsWithTheCore() {
        QProcess client;
        client.setProcessEnvironment(clientEnvironment());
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
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QVERIFY2(client.exitCode() == 0, qPrintable(log));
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
