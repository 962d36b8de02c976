// OstrelCore: the proxy core started by the client as `OstrelCore <socketPath>`.
#include "control_channel.h"
#include "control_handler.h"
#include "core_engine.h"
#include "core_log.h"
#include "test_hooks.h"
#include "tun_nat.h"
#include "udp_flow.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv) {
    // A connection's record is made on its worker and freed on the control thread: with the
    // default settings each such free could hand the worker's heap top back to the system, and the
    // worker faults the pages in again for the next connections. Freed memory stays for reuse
    // (forceGc still gives it back); large buffers (the connections list) come from the heap too.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: OstrelCore <socketPath>\n");
        return 2;
    }
    const QString socketPath = QString::fromLocal8Bit(argv[1]);
    const TestHooks hooks = TestHooks::fromEnvironment();
    // Every tunnel holds two descriptors and every UDP flow one or two: the soft limit many
    // desktops start programs with (1,024) runs out at a few hundred tunnels. The core takes what
    // the hard limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // The core never outlives the client that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    if (hooks.ignoreSigterm) {
        std::signal(SIGTERM, SIG_IGN);
    } else {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return 1;
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    }
    if (hooks.exitAfterMs >= 0)
        QTimer::singleShot(hooks.exitAfterMs, &app, [] { QCoreApplication::exit(3); });

    ControlChannel channel;
    CoreEngine engine;
    if (hooks.copyRelay)
        engine.setSpliceRelay(false);
    if (hooks.dialTimeoutMs > 0)
        engine.setDialTimeoutMs(hooks.dialTimeoutMs);
    if (hooks.failedReturns > 0)
        DataPlane::failReturns(hooks.failedReturns);
    if (hooks.udpIdleMs > 0) {
        UdpFlow::setIdleMs(hooks.udpIdleMs);
        TunNat::setUdpIdleMs(hooks.udpIdleMs + 5000);
    }
    if (hooks.downloadDeadlineMs > 0)
        Downloader::setDeadlineOverrideMs(hooks.downloadDeadlineMs);
    ControlHandler handler(&channel, &engine, hooks);
    coreLog().setSink([&handler](CoreLogLevel level, const QString &text) {
        handler.sendEvent(QStringLiteral("log"), {{"LogLevel", toStd(CoreLog::levelName(level))}, {"Payload", toStd(text)}});
    });
    QObject::connect(&channel, &ControlChannel::messageReceived, &handler, &ControlHandler::handleMessage);
    QObject::connect(&channel, &ControlChannel::messageRefused, &handler, &ControlHandler::handleRefused);
    QObject::connect(&handler, &ControlHandler::exitRequested, &app, [](int code) { QCoreApplication::exit(code); });
    // Standard error is logged by the client as warnings: only a link that never came up is worth one.
    QObject::connect(&channel, &ControlChannel::lost, &app, [&channel](const QString &reason) {
        if (!channel.everConnected())
            std::fprintf(stderr, "OstrelCore: %s\n", qPrintable(reason));
        QCoreApplication::exit(channel.everConnected() ? 0 : 1);
    });
    if (!hooks.neverConnect)
        channel.connectTo(socketPath);
    const int code = app.exec();
    coreLog().setSink({});
    // The TUN device's routes and the listeners go before the process does (the rest the system
    // closes with it).
    engine.stopListener();
    handler.flushEvents();
    channel.flush(1000);  // the last answers (shutdown, crash) reach the client
    // Leave at once: a name lookup still running in Qt's lookup pool must not hold the exit up;
    // the system closes every socket and file of the process.
    std::fflush(nullptr);
    ::_exit(code);
}
