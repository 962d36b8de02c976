#include "plugins/command_runner.h"

#include "common/shared_future.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

// True once the process has finished, false when the limit passes first. The answer comes through
// the event loop, never from inside QProcess's own signal, so the caller may destroy the process as
// soon as it resumes. This small wait stands in for the compiled process wrapper of the coroutine
// library: in the clang-built sanitizer build, that GCC-built wrapper's queued call arrived without
// its arguments and crashed.
QCoro::Task<bool> finishedWithin(QProcess &process, std::chrono::milliseconds limit) {
    SharedFuture<bool> outcome;
    const auto settle = [outcome](bool finished) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome, finished]() mutable { outcome.complete(finished); },
            Qt::QueuedConnection);
    };
    QObject context;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&process, &QProcess::finished, &context, [settle] { settle(true); });
    QObject::connect(&timer, &QTimer::timeout, &context, [settle] { settle(false); });
    if (process.state() == QProcess::NotRunning)
        settle(true);
    else
        timer.start(limit);
    const bool finished = co_await outcome;
    co_return finished;
}

} // namespace

QString Command::text() const {
    return arguments.isEmpty() ? executable : executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QCoro::Task<CommandResult> CommandRunner::process(QString executable, QStringList arguments) {
    if (!QDir::isAbsolutePath(executable))
        throw InvalidArgumentError(QStringLiteral("Not an absolute program path: ") + executable);
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    // Starting is a fork and exec: waiting for it does not hold the loop noticeably, and a program
    // that cannot start reports it here.
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        throw CommandStartError(QStringLiteral("Cannot start %1: %2").arg(executable, process.errorString()));
    QCoro::Task<bool> waiting = finishedWithin(process, _timeout);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        throw CommandStartError(QStringLiteral("%1 did not finish in time").arg(executable));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw CommandStartError(QStringLiteral("%1 crashed").arg(executable));
    co_return CommandResult{
        .exitCode = process.exitCode(),
        .standardOutput = QString::fromUtf8(process.readAllStandardOutput()),
        .standardError = QString::fromUtf8(process.readAllStandardError()),
    };
}

QCoro::Task<bool> CommandRunner::run(QList<Command> commands) {
    if (commands.isEmpty())
        co_return false;
    for (const Command &command : commands) {
        try {
            const CommandResult result = co_await process(command.executable, command.arguments);
            if (result.exitCode != 0)
                co_return false;
        } catch (const CommandStartError &) {
            co_return false;
        }
    }
    co_return true;
}

CommandRunner &commandRunner() {
    static CommandRunner *instance = new CommandRunner();
    return *instance;
}
