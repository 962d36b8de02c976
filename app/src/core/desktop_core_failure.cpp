/*
 * Builds the lifecycle's error from its fields and renders it as one line of text, with "null" for
 * absent values.
 */
#include "core/desktop_core_failure.h"

#include "core/core_process_launcher.h"

DesktopCoreFailure::DesktopCoreFailure(Fields fields) : _fields(std::move(fields)) {
    _message = _fields.code;
    if (!_fields.stackTrace.isEmpty())
        _stack = _fields.stackTrace;
}

QString DesktopCoreFailure::toString() const {
    const QString null = QStringLiteral("null");
    // One arg call fills all eight places in a single pass, so a "%1" inside the cause text stays
    // as it is.
    return QStringLiteral("DesktopCoreFailure(%1, %2, revision: %3, session: %4, owner: %5, pid: %6, generation: %7, cause: %8)")
        .arg(_fields.code, enumText(_fields.phase), QString::number(_fields.revision), _fields.sessionId.value_or(null),
             _fields.owner ? enumText(*_fields.owner) : null, _fields.pid ? QString::number(*_fields.pid) : null,
             _fields.generation ? QString::number(*_fields.generation) : null,
             _fields.cause ? compactError(_fields.cause) : null);
}

// The leading :: picks the free function; without it the name would find this member.
std::optional<int> DesktopCoreFailure::launchOsError() const { return ::launchOsError(_fields.cause); }
