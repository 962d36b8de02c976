#pragma once

#include "common/errors.h"

// A misuse of the state container: a scoped cell read outside its scope, a cell that depends on
// itself, a write while a cell builds, a feedback loop between listeners.
class StateError : public AppException {
public:
    explicit StateError(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("StateError"); }
};
