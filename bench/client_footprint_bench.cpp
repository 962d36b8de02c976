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
// With --churn the client opens and closes dialogs and side sheets many times, as a user does over
// a long session: 300 times the dialog a profile link asks (each link handed over by a second
// start, as a browser does, and closed with Escape), then 100 times the System proxy side sheet
// (a click on its dashboard card, closed with Escape); each opening and closing is seen in the
// window's pixels (the barrier dims what lies behind it). Resident memory is taken before, after
// the first 10 and after all of each, and again after settling. It runs twice: with the core
// connected and idle, then with the proxy started and traffic passing through its mixed port (a
// local HTTP server and a client fetching through the proxy all the while), so the dashboard's
// traffic figures move behind the barrier. The bare window is measured as always, for scale.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" build-release/bin/client_footprint_bench
// Options: --idle <seconds> (default 30), --settle <seconds> (default 10), --backend <name>
// (QT_QUICK_BACKEND of both, default software), --dialog, --churn, --dialogs <count> (default 300),
// --sheets <count> (default 100).
#include "client_process_support.h"


#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFileInfo>
#include <QPoint>
#include <QSize>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace clientprocess;

namespace {

// Where the churn runs place the client's window, and where the dashboard's System proxy card is
// in it then (the part of the card that opens its side sheet, left of its switch).
const QSize churnWindow(1100, 720);
const QPoint churnSheetCard(680, 110);

struct Options {
    int idleSeconds = 30;
    int settleSeconds = 10;
    QString backend = QStringLiteral("software");
    bool dialog = false;
    bool churn = false;
    int dialogs = 300;
    int sheets = 100;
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
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString value = args.value(i + 1);
        if (args[i] == u"--dialog")
            options.dialog = true;
        else if (args[i] == u"--churn")
            options.churn = true;
        else if (args[i] == u"--idle")
            options.idleSeconds = value.toInt(), ++i;
        else if (args[i] == u"--settle")
            options.settleSeconds = value.toInt(), ++i;
        else if (args[i] == u"--backend")
            options.backend = value, ++i;
        else if (args[i] == u"--dialogs")
            options.dialogs = value.toInt(), ++i;
        else if (args[i] == u"--sheets")
            options.sheets = value.toInt(), ++i;
    }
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

// Clicks the left button at (x, y) of the window as a mouse does (through XTEST).
bool clickAt(quint32 window, int x, int y) {
    QProcess click;
    click.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window),
                                            QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                            QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    return click.waitForFinished(10000) && click.exitCode() == 0;
}

// The mean brightness (0-255) of a corner of the window as the X server shows it, -1 when it
// cannot be read. A barrier dims the whole window, so this tells whether a dialog or sheet is up.
double cornerLevel(quint32 window) {
    constexpr int side = 96, at = 8;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    double level = -1;
    if (!xcb_connection_has_error(connection)) {
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, at, at, side, side, ~0u), nullptr);
        if (image && image->depth == 24 && xcb_get_image_data_length(image) >= side * side * 4) {
            const uint8_t *pixels = xcb_get_image_data(image);
            qint64 sum = 0;
            for (int i = 0; i < side * side; ++i)
                sum += pixels[4 * i] + pixels[4 * i + 1] + pixels[4 * i + 2];
            level = double(sum) / (3.0 * side * side);
        }
        std::free(image);
    }
    xcb_disconnect(connection);
    return level;
}

// Traffic through the proxy: a local HTTP server that answers every request with 256 KiB, and a
// client that fetches from it through the proxy's mixed port, one request after another, until
// stopped. Plain blocking sockets on threads of their own, so the bench's waits do not pace it.
class Traffic {
public:
    ~Traffic() { stop(); }

    bool start(int proxyPort) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(_listener, 16) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        const int serverPort = ntohs(address.sin_port);
        _server = std::thread([this] { serve(); });
        _client = std::thread([this, proxyPort, serverPort] { fetch(proxyPort, serverPort); });
        return true;
    }

    void stop() {
        _stop = true;
        if (_server.joinable())
            _server.join();
        if (_client.joinable())
            _client.join();
        if (_listener >= 0)
            ::close(_listener);
        _listener = -1;
    }

    // Bytes the client received through the proxy so far.
    qint64 bytes() const { return _bytes; }

private:
    static constexpr int bodySize = 256 * 1024;

    static void setTimeout(int fd) {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }

    void serve() {
        const QByteArray answer = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ")
                                  + QByteArray::number(bodySize) + "\r\nConnection: close\r\n\r\n" + QByteArray(bodySize, 'x');
        while (!_stop) {
            pollfd waiting{_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 200) <= 0)
                continue;
            const int connection = ::accept(_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            setTimeout(connection);
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n") && request.size() < 65536) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t put = ::send(connection, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += put;
            }
            ::close(connection);
        }
    }

    void fetch(int proxyPort, int serverPort) {
        const QByteArray target = "127.0.0.1:" + QByteArray::number(serverPort);
        const QByteArray request = "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
        while (!_stop) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in proxy{};
            proxy.sin_family = AF_INET;
            proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            proxy.sin_port = htons(quint16(proxyPort));
            setTimeout(fd);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&proxy), sizeof proxy) == 0
                && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
                char buffer[65536];
                ssize_t got;
                while (!_stop && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    _bytes += got;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int _listener = -1;
    std::atomic<bool> _stop{false};
    std::atomic<qint64> _bytes{0};
    std::thread _server, _client;
};

// A free TCP port on loopback (free when asked: the client takes it soon after).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Resident memory of one kind of opening, repeated.
struct Repeated {
    qint64 first10KiB = 0;
    qint64 allKiB = 0;
    qint64 settledKiB = 0;
};

struct ChurnFigures {
    bool ok = false;
    qint64 beforeKiB = 0;
    Repeated dialogs, sheets;
    qint64 trafficBytes = 0;
};

// Starts the client, and opens and closes `options.dialogs` dialogs and then `options.sheets`
// System proxy side sheets in it, measuring as it goes. With `traffic`, the proxy runs (the
// stored settings start it) and traffic passes through `mixedPort` all the while.
ChurnFigures churn(const QProcessEnvironment &env, const Options &options, const QString &logPath, const QStringList &link,
                   const QPoint &sheetCard, int mixedPort, bool traffic) {
    ChurnFigures figures;
    const QString title = QStringLiteral("Kyv Access");
    const QString program = QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(logPath);
    process.start(program, {});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "the client did not start\n");
        return figures;
    }
    const qint64 pid = process.processId();
    Traffic flow;
    const auto stop = [&] {
        flow.stop();
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process.waitForFinished(15000))
            process.kill();
        process.waitForFinished(5000);
    };
    const QString appliedConfig = appPath().configFilePath();
    const bool ready = waitFor([&] { return windowShown(title); }, 60000) && waitFor([&] {
        return !childrenNamed(pid, QStringLiteral("OstrelCore")).isEmpty() && QFileInfo::exists(appliedConfig);
    }, 60000);
    if (!ready || (traffic && (!flow.start(mixedPort) || !waitFor([&] { return flow.bytes() > 0; }, 60000)))) {
        std::fprintf(stderr, "the client is not ready%s (log: %s)\n", traffic ? " or no traffic passes" : "", qPrintable(logPath));
        stop();
        return figures;
    }
    pause(options.settleSeconds);
    const QList<quint32> windows = shownWindows(title);
    const quint32 window = windows.isEmpty() ? 0 : windows.first();
    const double clear = window ? cornerLevel(window) : -1;
    if (clear < 16) {
        std::fprintf(stderr, "the client's window cannot be read (level %.1f)\n", clear);
        stop();
        return figures;
    }
    // Up once the corner is dimmed, and then as long again as the longest opening runs; down once
    // the corner is as bright as before.
    const auto openedAndClosed = [&](const std::function<bool()> &open) {
        if (!open() || !waitFor([&] { return cornerLevel(window) < clear * 0.85; }, 10000))
            return false;
        QThread::msleep(350);
        return pressEscape(window) && waitFor([&] { return cornerLevel(window) > clear * 0.97; }, 10000);
    };
    const auto repeat = [&](int count, Repeated &figures, const std::function<bool()> &open, const char *what) {
        for (int i = 0; i < count; ++i) {
            if (!openedAndClosed(open)) {
                std::fprintf(stderr, "%s %d did not open and close\n", what, i + 1);
                return false;
            }
            if (i + 1 == 10)
                figures.first10KiB = residentKiB(pid);
        }
        figures.allKiB = residentKiB(pid);
        if (count < 10)
            figures.first10KiB = figures.allKiB;
        pause(options.settleSeconds);
        figures.settledKiB = residentKiB(pid);
        return true;
    };
    figures.beforeKiB = residentKiB(pid);
    // Each link comes with a second start, which hands it to the running client and ends.
    const auto openDialog = [&] {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, link);
        return second.waitForFinished(30000) && second.exitCode() == 0;
    };
    const auto openSheet = [&] { return clickAt(window, sheetCard.x(), sheetCard.y()); };
    figures.ok = repeat(options.dialogs, figures.dialogs, openDialog, "dialog")
                 && repeat(options.sheets, figures.sheets, openSheet, "side sheet") && running(pid);
    figures.trafficBytes = flow.bytes();
    stop();
    return figures;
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

    // The churn runs place the window where the System proxy card is known, keep the desktop's
    // proxy settings untouched when the proxy runs, and give the mixed port a free number.
    const int mixedPort = freePort();
    if (options.churn) {
        config.windowProps.width = churnWindow.width();
        config.windowProps.height = churnWindow.height();
        config.windowProps.left = 0;
        config.windowProps.top = 0;
        config.networkProps.systemProxy = false;
        config.patchDravoConfig.mixedPort = mixedPort;
        if (!preferences().saveConfigNow(config)) {
            std::fprintf(stderr, "could not write the preferences\n");
            return 2;
        }
    }

    const QProcessEnvironment env = environment(home.path(), options.backend);
    std::printf("idle %d s after %d s settling, QT_QUICK_BACKEND=%s%s\n", options.idleSeconds, options.settleSeconds,
                qPrintable(options.backend), options.dialog ? ", the client with a dialog open, then closed" : "");
    std::fflush(stdout);

    const Figures bare = measure(QStringLiteral(OSTREL_BIN_DIR "/bare_quick_window"), {}, QStringLiteral("Bare Window"), env,
                                 options, [](qint64) { return true; }, home.filePath(QStringLiteral("bare.log")));
    if (options.churn) {
        if (!bare.ok)
            return 1;
        const QStringList link{QStringLiteral("kyv://install-config?url=http%3A%2F%2F127.0.0.1%3A9%2Fp")};
        const ChurnFigures idle = churn(env, options, home.filePath(QStringLiteral("churn-idle.log")), link, churnSheetCard,
                                        mixedPort, false);
        // The second run starts the proxy as the client starts.
        config.appSettingProps.autoRun = true;
        const bool stored = preferences().saveConfigNow(config);
        const ChurnFigures busy = stored ? churn(env, options, home.filePath(QStringLiteral("churn-traffic.log")), link,
                                                 churnSheetCard, mixedPort, true)
                                         : ChurnFigures{};
        std::printf("%-12s shown: %10s\n", "bare window", qPrintable(mib(bare.shown.rssKiB)));
        auto perHundred = [](qint64 fromKiB, qint64 toKiB, int count) -> QString {
            if (count <= 0)
                return QStringLiteral("no more than 10");
            return QString::number((toKiB - fromKiB) / 1024.0 * 100.0 / count, 'f', 1) + QStringLiteral(" MiB per 100 after the first 10");
        };
        auto rows = [&](const char *what, const ChurnFigures &f) {
            if (!f.ok) {
                std::printf("%s: did not complete\n", what);
                return;
            }
            std::printf("%s: before %s; %d dialogs: %s after 10, %s after all, %s settled (%s); "
                        "%d side sheets: %s after 10, %s after all, %s settled (%s)%s\n",
                        what, qPrintable(mib(f.beforeKiB)), options.dialogs, qPrintable(mib(f.dialogs.first10KiB)),
                        qPrintable(mib(f.dialogs.allKiB)), qPrintable(mib(f.dialogs.settledKiB)),
                        qPrintable(perHundred(f.dialogs.first10KiB, f.dialogs.allKiB, options.dialogs - 10)), options.sheets,
                        qPrintable(mib(f.sheets.first10KiB)), qPrintable(mib(f.sheets.allKiB)), qPrintable(mib(f.sheets.settledKiB)),
                        qPrintable(perHundred(f.sheets.first10KiB, f.sheets.allKiB, options.sheets - 10)),
                        f.trafficBytes ? qPrintable(QStringLiteral("; %1 passed through the proxy").arg(mib(f.trafficBytes / 1024)))
                                       : "");
        };
        rows("client, core connected, idle", idle);
        rows("client, proxy started, traffic", busy);
        std::printf("client/bare resident memory after all openings: idle %.2fx, with traffic %.2fx\n",
                    double(idle.sheets.allKiB) / double(bare.shown.rssKiB), double(busy.sheets.allKiB) / double(bare.shown.rssKiB));
        if (!idle.ok || !busy.ok) {
            for (const char *name : {"churn-idle.log", "churn-traffic.log"}) {
                QFile log(home.filePath(QLatin1String(name)));
                if (log.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "%s:\n%s\n", name, log.readAll().right(20000).constData());
            }
            return 1;
        }
        return 0;
    }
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
