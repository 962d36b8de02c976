#pragma once

// Runs operating-system programs for the desktop managers: each program is started directly at an
// absolute path with an argument list (never through a shell), in the C.UTF-8 locale so that its
// output can be parsed (untranslated) and keeps text beyond ASCII (a value the program prints is
// written back exactly), and awaited on the event loop. Output is decoded as UTF-8.

#include "common/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

#include <qcoro/qcorotask.h>

struct CommandResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

struct Command {
    QString executable;
    QStringList arguments;

    // "<program> <arguments joined by single spaces>", for log lines.
    QString text() const;
};

// The program could not be started, crashed or did not finish in time.
class CommandStartError : public MessageException {
public:
    using MessageException::MessageException;
};

class CommandRunner {
public:
    explicit CommandRunner(std::chrono::milliseconds timeout = std::chrono::minutes(2)) : _timeout(timeout) {}
    virtual ~CommandRunner() = default;

    // Runs one program and collects its exit code and output; throws CommandStartError when it
    // cannot be started, crashes or runs past the time-out (it is killed then), and
    // InvalidArgumentError for a program path that is not absolute.
    virtual QCoro::Task<CommandResult> process(QString executable, QStringList arguments);

    // Runs the commands one after another; the first that exits with a code other than 0 or cannot
    // be started ends the run with false. An empty list gives false.
    QCoro::Task<bool> run(QList<Command> commands);

private:
    std::chrono::milliseconds _timeout;
};

// The process-wide runner.
CommandRunner &commandRunner();
