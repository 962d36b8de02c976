// The footprint of the running client against a bare Qt Quick Controls window, both started as
// processes of their own on the same X server with the same Qt Quick backend, in one run:
// resident memory (VmRSS after settling) and CPU time (utime + stime) over 30 idle seconds, with
// the window shown and then hidden by a close request (the client's own hide path: a close
// hides the window to the tray; the bench runs openbox and trayer for that). The client runs
// from a temporary home with the disclaimer accepted and one small local profile current, so it
// shows the dashboard with the core connected and the profile applied.
//
// With --dialog the client starts with a profile link, as a browser hands one over: it shows the
// dashboard with the dialog that asks whether to add the profile (over its barrier and blur), and
// is measured with that dialog open, again once Escape has closed it, and hidden.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" build-release/bin/client_footprint_bench
// Options: --idle <seconds> (default 30), --settle <seconds> (default 10), --backend <name>
// (QT_QUICK_BACKEND of both, default software), --dialog.
#include "client_process_support.h"


#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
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
    bool dialog = false;
};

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
    Phase shown, closed, hidden;
    bool measuredClosed = false;
    qint64 coreRssKiB = 0;
};

// Starts `program`, waits for its window and `ready`, then measures it shown and hidden.
// With `closeDialog`, it is measured a second time shown after closeDialog(window) ran.
Figures measure(const QString &program, const QStringList &arguments, const QString &title, const QProcessEnvironment &env,
                const Options &options, const std::function<bool(qint64)> &ready, const QString &logPath,
                const std::function<bool(quint32)> &closeDialog = {}) {
    Figures figures;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(logPath);
    process.start(program, arguments);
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
    if (closeDialog) {
        if (windows.isEmpty() || !closeDialog(windows.first())) {
            std::fprintf(stderr, "%s: the dialog did not close\n", qPrintable(title));
            stop();
            return figures;
        }
        idle(figures.closed);
        figures.measuredClosed = true;
    }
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
    options.dialog = args.contains(QStringLiteral("--dialog"));
    return options;
}

QString mib(qint64 kib) { return QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MiB"); }

// Presses Escape in the window as a keyboard does (xdotool activates it and types through XTEST).
bool pressEscape(quint32 window) {
    QProcess key;
    key.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window),
                                          QStringLiteral("key"), QStringLiteral("Escape")});
    return key.waitForFinished(10000) && key.exitCode() == 0;
}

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
    // A desktop with a system tray, so that the close request hides the client to the tray (without
    // one it would only minimise).
    QProcess windowManager, trayHost;
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    struct StopDesktop {
        QProcess &a, &b;
        ~StopDesktop() {
            for (QProcess *p : {&a, &b}) {
                p->kill();
                p->waitForFinished();
            }
        }
    } stopDesktop{windowManager, trayHost};
    QThread::msleep(1500);

    // The client's home: disclaimer accepted, profile 1 current and stored with its file.
    Config config;
    config.appSettingProps.disclaimerAccepted = true;
    config.currentProfileId = 1;
    if (!prepareHome(home.path(), config)) {
        std::fprintf(stderr, "could not write the preferences\n");
        return 2;
    }
    if (!storeLocalProfile(1, QStringLiteral("Local"))) {
        std::fprintf(stderr, "could not store the profile\n");
        return 2;
    }

    const QProcessEnvironment env = environment(home.path(), options.backend);
    std::printf("idle %d s after %d s settling, QT_QUICK_BACKEND=%s%s\n", options.idleSeconds, options.settleSeconds,
                qPrintable(options.backend), options.dialog ? ", the client with a dialog open, then closed" : "");
    std::fflush(stdout);

    const Figures bare = measure(QStringLiteral(OSTREL_BIN_DIR "/bare_quick_window"), {}, QStringLiteral("Bare Window"), env,
                                 options, [](qint64) { return true; }, home.filePath(QStringLiteral("bare.log")));
    // Ready: the core runs under the client and the applied profile has become the core's file.
    const QString appliedConfig = appPath().configFilePath();
    // The link asks to add a profile from a loopback address nobody serves; the dialog is never
    // confirmed.
    const QStringList clientArguments = options.dialog ? QStringList{QStringLiteral("kyv://install-config?url=http%3A%2F%2F127.0.0.1%3A9%2Fp")}
                                                       : QStringList{};
    const Figures client = measure(
        QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), clientArguments, QStringLiteral("Kyv Access"), env, options,
        [&](qint64 pid) {
            return !childrenNamed(pid, QStringLiteral("OstrelCore")).isEmpty() && QFileInfo::exists(appliedConfig);
        },
        home.filePath(QStringLiteral("client.log")), options.dialog ? std::function<bool(quint32)>(pressEscape) : nullptr);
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
    row(options.dialog ? "client+dialog" : "client", client);
    if (client.measuredClosed)
        std::printf("%-12s shown: %10s %6.2f%% CPU   (the dialog closed)\n", "client", qPrintable(mib(client.closed.rssKiB)),
                    client.closed.cpuPercent);
    std::printf("client/bare resident memory: shown %.2fx, hidden %.2fx; the core beside the client: %s\n",
                double(client.shown.rssKiB) / double(bare.shown.rssKiB),
                double(client.hidden.rssKiB) / double(bare.hidden.rssKiB), qPrintable(mib(client.coreRssKiB)));
    return 0;
}
