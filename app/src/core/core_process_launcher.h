#pragma once

// Starting the proxy core executable and stopping it again: the launcher answers a lease on the
// started process, through which the lifecycle later stops it.

#include "common/clock.h"
#include "common/errors.h"
#include "common/shared_future.h"
#include "core/desktop_core_failure.h"
#include "l10n/user_facing_error.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QProcess;

// The outcome of a stop: whether the termination request was delivered, and whether the process's
// exit was observed within the time-out.
struct CoreProcessStopResult {
    bool signalled = false;
    bool exited = false;
    bool operator==(const CoreProcessStopResult &) const = default;
};

// A handle on a started core process.
class CoreProcessLease {
public:
    virtual ~CoreProcessLease() = default;
    virtual QString sessionId() const = 0;
    virtual CoreProcessOwner owner() const = 0;
    virtual qint64 pid() const = 0;
    // Asks the process to terminate and waits at most timeout for its exit; a process still there
    // then is killed.
    virtual QCoro::Task<CoreProcessStopResult> stop(std::chrono::milliseconds timeout) = 0;
    // Whether a connecting peer with this process id is this process (or one it started).
    virtual bool ownsProcess(qint64 peerPid) const { return peerPid == pid(); }
};

class CoreProcessLauncher {
public:
    virtual ~CoreProcessLauncher() = default;
    // Starts the core for the socket path and the session; fails when the process cannot start.
    virtual QCoro::Task<std::shared_ptr<CoreProcessLease>> start(QString socketPath, QString sessionId) = 0;
};

class DesktopCoreLauncherResolver {
public:
    virtual ~DesktopCoreLauncherResolver() = default;
    virtual QCoro::Task<std::shared_ptr<CoreProcessLauncher>> resolve() = 0;
};

// The operating system refused to start a process; osError is its error number, 0 when unknown.
class CoreProcessStartException : public AppException, public CoreLaunchFailure {
public:
    CoreProcessStartException(QString message, int osError) : AppException(std::move(message)), _osError(osError) {}
    int osError() const { return _osError; }
    QString typeName() const override { return QStringLiteral("ProcessException"); }
    std::optional<int> launchOsError() const override;

private:
    int _osError;
};

// Starts a program directly (no shell) with an argument list and the application's own environment
// and working directory, output piped; answers the started process or fails with a
// CoreProcessStartException.
using CoreProcessStarter =
    std::function<QCoro::Task<std::unique_ptr<QProcess>>(QString program, QStringList arguments)>;
QCoro::Task<std::unique_ptr<QProcess>> startProcessDirect(QString program, QStringList arguments);

// A core process started by this application. Its standard output and error are logged at warning
// level, decoded as UTF-8 across read boundaries. A process still running when the application's
// event loop ends is killed.
class DirectCoreLease final : public CoreProcessLease, public std::enable_shared_from_this<DirectCoreLease> {
public:
    // How long a killed process is given to be reaped.
    static constexpr std::chrono::milliseconds killWait{5000};

    DirectCoreLease(QString sessionId, std::unique_ptr<QProcess> process, Clock &clock = appClock());
    ~DirectCoreLease() override;

    QString sessionId() const override { return _sessionId; }
    CoreProcessOwner owner() const override { return CoreProcessOwner::direct; }
    qint64 pid() const override { return _pid; }
    // SIGTERM, then SIGKILL once the time-out has passed (a process that is stopped or hung does
    // not act on SIGTERM). A stop running, or one that observed the exit or failed, answers for
    // every later call; a stop that did not see the exit is not kept, so the next one asks again.
    QCoro::Task<CoreProcessStopResult> stop(std::chrono::milliseconds timeout) override;
    bool ownsProcess(qint64 peerPid) const override;

    bool hasExited() const { return _exited.isDone(); }

private:
    QCoro::Task<CoreProcessStopResult> _stop(std::chrono::milliseconds timeout);
    void _readOutput(bool standardError);

    QString _sessionId;
    std::unique_ptr<QProcess> _process;
    Clock &_clock;
    qint64 _pid = 0;
    SharedFuture<> _exited;
    std::optional<SharedFuture<CoreProcessStopResult>> _stopping;
    QStringDecoder _outDecoder{QStringDecoder::Utf8};
    QStringDecoder _errDecoder{QStringDecoder::Utf8};
};

// Starts the core executable at its path with the socket path as its only argument.
class DirectCoreLauncher final : public CoreProcessLauncher {
public:
    DirectCoreLauncher(CoreProcessStarter starter, QString corePath, Clock &clock = appClock());
    QCoro::Task<std::shared_ptr<CoreProcessLease>> start(QString socketPath, QString sessionId) override;
    const QString &corePath() const { return _corePath; }

private:
    CoreProcessStarter _starter;
    QString _corePath;
    Clock &_clock;
};

// Always resolves to its direct launcher; no privileged helper is used.
class HelperLauncherResolver final : public DesktopCoreLauncherResolver {
public:
    explicit HelperLauncherResolver(std::shared_ptr<CoreProcessLauncher> direct) : _direct(std::move(direct)) {}
    QCoro::Task<std::shared_ptr<CoreProcessLauncher>> resolve() override;

private:
    std::shared_ptr<CoreProcessLauncher> _direct;
};

// The operating-system error number behind a failed core launch (lifecycle failures unwrapped to
// their cause), or none; a process-start error numbered 0 gives none.
std::optional<int> launchOsError(const std::exception_ptr &error);
std::optional<int> launchOsError(const std::exception &error);
// True when launchOsError answers 225, 577 or 1260 (a launch refused by an application-control policy).
bool isPolicyBlockedLaunch(const std::exception_ptr &error);

// This platform has no application-control policy to probe.
OSTREL_ENUM(SmartAppControlState, unknown)
SmartAppControlState readSmartAppControlState();

// True when candidate is ancestor or one of its descendants (by the parent chain of running processes).
bool isSameOrDescendantProcess(qint64 candidate, qint64 ancestor);
