#include "core/core_process_launcher.h"

#include "common/async.h"
#include "common/common_print.h"
#include "core/core_waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>


namespace {

// Why the program could not be started, as far as the file system tells: its errno or 0.
int startErrorNumber(const QString &program) {
    const QByteArray path = QFile::encodeName(program);
    if (::access(path.constData(), X_OK) != 0)
        return errno;
    return 0;
}

// The parent process id of a running process, read from /proc; none when it is gone.
std::optional<qint64> parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

} // namespace

std::optional<int> CoreProcessStartException::launchOsError() const {
    return _osError != 0 ? std::optional<int>(_osError) : std::nullopt;
}

QCoro::Task<std::unique_ptr<QProcess>> startProcessDirect(QString program, QStringList arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Started or refused: Qt reports either by a signal. Both are taken queued, so the process is never
    // destroyed inside its own signal.
    SharedFuture<bool> outcome;
    QObject watch;
    QObject::connect(
        process.get(), &QProcess::started, &watch, [outcome]() mutable { outcome.complete(true); }, Qt::QueuedConnection);
    QObject::connect(
        process.get(), &QProcess::errorOccurred, &watch,
        [outcome](QProcess::ProcessError error) mutable {
            if (error == QProcess::FailedToStart)
                outcome.complete(false);
        },
        Qt::QueuedConnection);
    process->start(QIODevice::ReadOnly);
    const bool started = co_await outcome;
    QObject::disconnect(process.get(), nullptr, &watch, nullptr);
    if (!started)
        throw CoreProcessStartException(QStringLiteral("%1: %2").arg(program, process->errorString()),
                                        startErrorNumber(program));
    co_return process;
}

DirectCoreLease::DirectCoreLease(QString sessionId, std::unique_ptr<QProcess> process, Clock &clock)
    : _sessionId(std::move(sessionId)), _process(std::move(process)), _clock(clock), _pid(_process->processId()) {
    QProcess *p = _process.get();
    // Queued: whoever waits for the exit may drop the lease, and with it the process, which must not
    // happen inside the process's own signal.
    QObject::connect(p, &QProcess::finished, p, [this] { _exited.complete(); }, Qt::QueuedConnection);
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this] { _readOutput(false); });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [this] { _readOutput(true); });
    if (p->state() == QProcess::NotRunning)
        _exited.complete();
    // A quit never leaves the core behind: one whose stop has not seen it end by the time the event
    // loop ends (the quit's time ran out, say on a hung core that acts on no SIGTERM) is killed.
    if (QCoreApplication::instance())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, p, [this] {
            if (!_exited.isDone() && _pid > 0 && ::kill(static_cast<pid_t>(_pid), SIGKILL) == 0)
                commonPrint().log(QStringLiteral("The core (process %1) was still running at quit: killed").arg(_pid),
                                  LogLevel::warning);
        });
    _readOutput(false);
    _readOutput(true);
}

DirectCoreLease::~DirectCoreLease() {
    // Nothing of this lease may run while the process object goes; a process still running is killed.
    QObject::disconnect(_process.get(), nullptr, nullptr, nullptr);
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(1000);
    }
}

QCoro::Task<CoreProcessStopResult> DirectCoreLease::stop(std::chrono::milliseconds timeout) {
    auto self = weak_from_this().lock();
    if (!_stopping)
        _stopping = share(_stop(timeout));
    const auto stopping = *_stopping;
    const CoreProcessStopResult result = co_await stopping;
    co_return result;
}

QCoro::Task<CoreProcessStopResult> DirectCoreLease::_stop(std::chrono::milliseconds timeout) {
    auto self = weak_from_this().lock();
    bool delivered = false;
    if (!_exited.isDone() && _pid > 0)
        delivered = ::kill(static_cast<pid_t>(_pid), SIGTERM) == 0;
    auto step = settlesWithin(_exited, timeout, _clock);
    bool exited = co_await std::move(step);
    if (!exited && _pid > 0 && ::kill(static_cast<pid_t>(_pid), SIGKILL) == 0) {
        commonPrint().log(QStringLiteral("The core (process %1) did not end within %2ms: killed").arg(_pid).arg(timeout.count()),
                          LogLevel::warning);
        auto killing = settlesWithin(_exited, killWait, _clock);
        exited = co_await std::move(killing);
    }
    if (!exited)
        _stopping.reset(); // not kept: the next stop asks again
    co_return CoreProcessStopResult{.signalled = delivered, .exited = exited};
}

bool DirectCoreLease::ownsProcess(qint64 peerPid) const { return isSameOrDescendantProcess(peerPid, _pid); }

void DirectCoreLease::_readOutput(bool standardError) {
    const QByteArray chunk = standardError ? _process->readAllStandardError() : _process->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    QStringDecoder &decoder = standardError ? _errDecoder : _outDecoder;
    const QString text = decoder.decode(chunk);
    if (decoder.hasError()) {
        decoder = QStringDecoder(QStringDecoder::Utf8);
        const QString stream = standardError ? QStringLiteral("error output") : QStringLiteral("output");
        logDetachedFailure(std::make_exception_ptr(FormatException(QStringLiteral("Core %1 is not valid UTF-8").arg(stream))));
        return;
    }
    if (!text.isEmpty())
        commonPrint().log(text, LogLevel::warning);
}

DirectCoreLauncher::DirectCoreLauncher(CoreProcessStarter starter, QString corePath, Clock &clock)
    : _starter(std::move(starter)), _corePath(std::move(corePath)), _clock(clock) {}

QCoro::Task<std::shared_ptr<CoreProcessLease>> DirectCoreLauncher::start(QString socketPath, QString sessionId) {
    QStringList arguments;
    arguments << socketPath;
    auto step = _starter(_corePath, arguments);
    std::unique_ptr<QProcess> process = co_await std::move(step);
    co_return std::make_shared<DirectCoreLease>(std::move(sessionId), std::move(process), _clock);
}

QCoro::Task<std::shared_ptr<CoreProcessLauncher>> HelperLauncherResolver::resolve() {
    // A copy: GCC 12 moves from a member named in co_return.
    std::shared_ptr<CoreProcessLauncher> launcher = _direct;
    co_return launcher;
}

std::optional<int> launchOsError(const std::exception &error) {
    if (const auto *failure = dynamic_cast<const DesktopCoreFailure *>(&error))
        return launchOsError(failure->cause());
    if (const auto *start = dynamic_cast<const CoreProcessStartException *>(&error))
        return start->launchOsError();
    return std::nullopt;
}

std::optional<int> launchOsError(const std::exception_ptr &error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return launchOsError(e);
    } catch (...) {
        return std::nullopt;
    }
}

bool isPolicyBlockedLaunch(const std::exception_ptr &error) {
    const auto osError = launchOsError(error);
    return osError && isPolicyBlockedOsError(*osError);
}

SmartAppControlState readSmartAppControlState() { return SmartAppControlState::unknown; }

bool isSameOrDescendantProcess(qint64 candidate, qint64 ancestor) {
    if (candidate <= 0 || ancestor <= 0)
        return false;
    qint64 current = candidate;
    for (int depth = 0; depth < 64; ++depth) {
        if (current == ancestor)
            return true;
        if (current <= 1)
            return false;
        const auto parent = parentOf(current);
        if (!parent)
            return false;
        current = *parent;
    }
    return false;
}
