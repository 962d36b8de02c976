#pragma once

#include "common/errors.h"

// An operation was asked of an object in a state that does not allow it (closed, not initialised).
class StateError : public AppException {
public:
    explicit StateError(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("StateError"); }
};
