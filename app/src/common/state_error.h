#pragma once

#include "common/errors.h"

// An operation was asked of an object in a state that does not allow it (closed, not initialised).
// Text form: "Bad state: <message>".
class StateError : public AppException {
public:
    explicit StateError(QString message) : AppException(std::move(message)) {}
    QString toString() const override { return QStringLiteral("Bad state: ") + _message; }
    QString typeName() const override { return QStringLiteral("StateError"); }
};
