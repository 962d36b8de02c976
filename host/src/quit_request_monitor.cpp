/*
 * Gathers signals, quit events and the session's log-out into request(). A signal travels from
 * onSignal() through the pipe to the notifier, and readSignals() emits it from the event loop,
 * where ordinary Qt code may run. The pipe and the saved signal actions are shared by the whole
 * process and last as long as the monitor.
 */
#include "quit_request_monitor.h"

#include "host_log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSocketNotifier>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
// At file scope because a signal handler gets no object pointer; -1 marks that no pipe is open.
int signalPipe[2] = {-1, -1};
struct sigaction previousActions[std::size(watchedSignals)];

void onSignal(int number) {
    // The signal may land between a failing call and its errno check, so the write must not leave
    // its own errno behind.
    const int savedErrno = errno;
    const char byte = char(number);
    // Non-blocking: should the pipe ever be full, the request is dropped rather than the process hung.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

QString signalName(int number) {
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(number);
}

} // namespace

QuitRequestMonitor::QuitRequestMonitor(QObject *parent) : QObject(parent) {
    Q_ASSERT_X(signalPipe[0] < 0, "QuitRequestMonitor", "only one monitor at a time");
    // The pipe must exist before the handlers that write to it are installed. Its non-blocking
    // read end is also what lets readSignals() stop once it is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        _notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, &QuitRequestMonitor::readSignals);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
            ::sigaction(watchedSignals[i], &action, &previousActions[i]);
    } else {
        hostLog(QStringLiteral("cannot watch quit signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    // Installed even without a pipe, so quit events are still turned into requests then.
    QCoreApplication::instance()->installEventFilter(this);

#ifndef QT_NO_SESSIONMANAGER
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        // The application ends itself through its exit sequence; the log-out is held up until then.
        if (manager.allowsInteraction()) {
            manager.cancel();
            manager.release();
        }
        // Sent even when interaction is not allowed and the log-out could not be cancelled.
        request(QStringLiteral("log-out"));
    });
#endif
}

QuitRequestMonitor::~QuitRequestMonitor() {
    if (signalPipe[0] < 0)
        return;
    // The earlier actions come back before the pipe closes; otherwise a late signal could write to
    // a closed or reused descriptor.
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
        ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
    delete _notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool QuitRequestMonitor::eventFilter(QObject *watched, QEvent *event) {
    // A filter on the application object sees events for other objects too, hence the check of the
    // receiver.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        request(QStringLiteral("quit"));
        return true; // the loop keeps running; the application decides when to end
    }
    return QObject::eventFilter(watched, event);
}

void QuitRequestMonitor::readSignals() {
    char bytes[64];
    for (;;) {
        // Drains the pipe, one byte per signal: two SIGTERM and one SIGINT waiting together give
        // three requests. An empty pipe returns -1 and ends the loop.
        const auto count = ::read(signalPipe[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            request(signalName(bytes[i]));
    }
}
