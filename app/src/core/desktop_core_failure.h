#pragma once

#include "common/errors.h"
#include "enum/enum.h"
#include "l10n/user_facing_error.h"

#include <exception>
#include <optional>

OSTREL_ENUM(DesktopCorePhase, idle, starting, running, stopping, failed, closed)

// Who owns a started core process: the application itself.
OSTREL_ENUM(CoreProcessOwner, direct)

// The error of every failure of the core lifecycle. Its text form is what the user is shown:
// "DesktopCoreFailure(<code>, DesktopCorePhase.<phase>, revision: <n>, session: <id>,
// owner: CoreProcessOwner.<owner>, pid: <pid>, generation: <n>, cause: <cause>)", absent values as
// "null"; the stack trace is not printed.
class DesktopCoreFailure : public AppException, public CoreLaunchFailure {
public:
    struct Fields {
        QString code;
        DesktopCorePhase phase = DesktopCorePhase::idle;
        qint64 revision = 0;
        std::optional<QString> sessionId;
        std::optional<CoreProcessOwner> owner;
        std::optional<qint64> pid;
        std::optional<qint64> generation;
        std::exception_ptr cause;
        QString stackTrace; // where the underlying error arose; the failure's own stack when empty
    };

    explicit DesktopCoreFailure(Fields fields);

    const QString &code() const { return _fields.code; }
    DesktopCorePhase phase() const { return _fields.phase; }
    qint64 revision() const { return _fields.revision; }
    const std::optional<QString> &sessionId() const { return _fields.sessionId; }
    const std::optional<CoreProcessOwner> &owner() const { return _fields.owner; }
    const std::optional<qint64> &pid() const { return _fields.pid; }
    const std::optional<qint64> &generation() const { return _fields.generation; }
    const std::exception_ptr &cause() const { return _fields.cause; }
    const Fields &fields() const { return _fields; }

    QString toString() const override;
    QString typeName() const override { return QStringLiteral("DesktopCoreFailure"); }
    std::optional<int> launchOsError() const override;

private:
    Fields _fields;
};
