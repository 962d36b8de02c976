#pragma once

#include "common/errors.h"

// A call was given an argument it cannot work with (a bad ordering key, a clock that went back).
class ArgumentException : public AppException {
public:
    explicit ArgumentException(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("ArgumentException"); }
};
