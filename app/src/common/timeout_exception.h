#pragma once

#include "common/errors.h"

#include <chrono>

// A wait that did not end within its limit.
class TimeoutException : public AppException {
public:
    TimeoutException(QString message, std::chrono::milliseconds duration)
        : AppException(std::move(message)), _duration(duration) {}
    std::chrono::milliseconds duration() const { return _duration; }
    QString typeName() const override { return QStringLiteral("TimeoutException"); }

private:
    std::chrono::milliseconds _duration;
};
