// The footprint of the running client against a bare Qt Quick Controls window, both started as
// processes of their own on the same X server with the same Qt Quick backend, in one run:
// resident memory (VmRSS after settling) and CPU time (utime + stime) over 30 idle seconds, with
// the window shown and then hidden by a close request (the client's own hide path: a close
// hides the window). The client runs from a temporary home with the disclaimer accepted and one
// small local profile current, so it shows the dashboard with the core connected and the profile
// applied.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" build-release/bin/client_footprint_bench
// Options: --idle <seconds> (default 30), --settle <seconds> (default 10), --backend <name>
// (QT_QUICK_BACKEND of both, default software).
#include "client_process_support.h"
#include "run_to_end.h"

#include "database/database.h"
#include "models/profile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace clientprocess;

namespace {

struct Options {
    int idleSeconds = 30;
    int settleSeconds = 10;
    QString backend = QStringLiteral("software");
};

// A small local profile: one dead upstream, a group and a few rules.
constexpr const char *profileText = "proxies:\n"
                                    "  - {name: Upstream, type: http, server: 127.0.0.1, port: 1}\n"
                                    "proxy-groups:\n"
                                    "  - {name: Pick, type: select, proxies: [DIRECT, Upstream]}\n"
                                    "rules:\n"
                                    "  - DOMAIN-SUFFIX,example.com,Pick\n"
                                    "  - IP-CIDR,10.0.0.0/8,DIRECT\n"
                                    "  - MATCH,DIRECT\n";

// Keeps the event loop turning while waiting for `done`, polling every 100 ms.
bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(100);
    }
    return true;
}

void pause(int seconds) { waitFor([] { return false; }, seconds * 1000); }

// VmRSS in KiB, 0 when the process is gone.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// User plus system CPU time in seconds.
double cpuSeconds(qint64 pid) {
    const QStringList rest = statFields(pid);
    // After the command name: state is field 3, utime field 14, stime field 15.
    const double ticks = rest.value(14 - 3).toDouble() + rest.value(15 - 3).toDouble();
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

struct Phase {
    qint64 rssKiB = 0;
    double cpuPercent = 0; // of one core over the idle period
};

struct Figures {
    bool ok = false;
    Phase shown, hidden;
    qint64 coreRssKiB = 0;
};

// Starts `program`, waits for its window and `ready`, then measures it shown and hidden.
Figures measure(const QString &program, const QString &title, const QProcessEnvironment &env, const Options &options,
                const std::function<bool(qint64)> &ready, const QString &logPath) {
    Figures figures;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(logPath);
    process.start(program, {});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return figures;
    }
    const qint64 pid = process.processId();
    const auto stop = [&] {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process.waitForFinished(15000))
            process.kill();
        process.waitForFinished(5000);
    };
    if (!waitFor([&] { return windowShown(title); }, 60000) || !waitFor([&] { return ready(pid); }, 60000)) {
        std::fprintf(stderr, "%s: no window or not ready (log: %s)\n", qPrintable(title), qPrintable(logPath));
        stop();
        return figures;
    }
    auto idle = [&](Phase &phase) {
        pause(options.settleSeconds);
        phase.rssKiB = residentKiB(pid);
        const double before = cpuSeconds(pid);
        pause(options.idleSeconds);
        phase.cpuPercent = 100.0 * (cpuSeconds(pid) - before) / options.idleSeconds;
    };
    idle(figures.shown);
    for (const qint64 core : childrenNamed(pid, QStringLiteral("OstrelCore")))
        figures.coreRssKiB += residentKiB(core);
    const QList<quint32> windows = shownWindows(title);
    if (windows.isEmpty() || !requestClose(windows.first()) || !waitFor([&] { return !windowShown(title); }, 15000)) {
        std::fprintf(stderr, "%s: the close request did not hide the window\n", qPrintable(title));
        stop();
        return figures;
    }
    idle(figures.hidden);
    figures.ok = running(pid);
    stop();
    return figures;
}

QCoro::Task<bool> storeProfile(Database &db, const Profile &profile) {
    const QList<Profile> profiles{profile};
    auto restoring = db.restore(profiles, {}, {}, {}, {});
    co_await restoring;
    co_return true;
}

Options parse(const QStringList &args) {
    Options options;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--idle")
            options.idleSeconds = args[i + 1].toInt();
        else if (args[i] == u"--settle")
            options.settleSeconds = args[i + 1].toInt();
        else if (args[i] == u"--backend")
            options.backend = args[i + 1];
    }
    return options;
}

QString mib(qint64 kib) { return QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MiB"); }

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X display: run under xvfb-run\n");
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 2;

    // The client's home: disclaimer accepted, profile 1 current and stored with its file.
    Config config;
    config.appSettingProps.disclaimerAccepted = true;
    config.currentProfileId = 1;
    if (!prepareHome(home.path(), config)) {
        std::fprintf(stderr, "could not write the preferences\n");
        return 2;
    }
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("Local");
    profile.autoUpdate = false;
    {
        const QString path = appPath().getProfilePath(1);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(profileText) < 0)
            return 2;
        const QString databasePath = appPath().databasePath();
        Database db([databasePath] { return databasePath; });
        if (!runToEnd(storeProfile(db, profile))) {
            std::fprintf(stderr, "could not store the profile\n");
            return 2;
        }
    }

    const QProcessEnvironment env = environment(home.path(), options.backend);
    std::printf("idle %d s after %d s settling, QT_QUICK_BACKEND=%s\n", options.idleSeconds, options.settleSeconds,
                qPrintable(options.backend));
    std::fflush(stdout);

    const Figures bare = measure(QStringLiteral(OSTREL_BIN_DIR "/bare_quick_window"), QStringLiteral("Bare Window"), env,
                                 options, [](qint64) { return true; }, home.filePath(QStringLiteral("bare.log")));
    // Ready: the core runs under the client and the applied profile has become the core's file.
    const QString appliedConfig = appPath().configFilePath();
    const Figures client = measure(
        QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), QStringLiteral("Kyv Access"), env, options,
        [&](qint64 pid) {
            return !childrenNamed(pid, QStringLiteral("OstrelCore")).isEmpty() && QFileInfo::exists(appliedConfig);
        },
        home.filePath(QStringLiteral("client.log")));
    if (!bare.ok || !client.ok) {
        QFile log(home.filePath(QStringLiteral("client.log")));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", log.readAll().constData());
        return 1;
    }

    auto row = [](const char *what, const Figures &f) {
        std::printf("%-12s shown: %10s %6.2f%% CPU   hidden: %10s %6.2f%% CPU\n", what, qPrintable(mib(f.shown.rssKiB)),
                    f.shown.cpuPercent, qPrintable(mib(f.hidden.rssKiB)), f.hidden.cpuPercent);
    };
    row("bare window", bare);
    row("client", client);
    std::printf("client/bare resident memory: shown %.2fx, hidden %.2fx; the core beside the client: %s\n",
                double(client.shown.rssKiB) / double(bare.shown.rssKiB),
                double(client.hidden.rssKiB) / double(bare.hidden.rssKiB), qPrintable(mib(client.coreRssKiB)));
    return 0;
}
