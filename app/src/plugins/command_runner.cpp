#include "plugins/command_runner.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <qcoro/qcoroprocess.h>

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
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    // Starting is a fork and exec: waiting for it does not hold the loop noticeably, and a program
    // that cannot start reports it here.
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        throw CommandStartError(QStringLiteral("Cannot start %1: %2").arg(executable, process.errorString()));
    const bool finished = co_await qCoro(process).waitForFinished(_timeout);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        throw CommandStartError(QStringLiteral("%1 did not finish in time").arg(executable));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw CommandStartError(QStringLiteral("%1 crashed").arg(executable));
    co_return CommandResult{
        .exitCode = process.exitCode(),
        .standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput()),
        .standardError = QString::fromLocal8Bit(process.readAllStandardError()),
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
