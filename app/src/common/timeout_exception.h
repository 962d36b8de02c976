/*
 * An error that carries the exceeded limit beside the message held by its base class, so handlers
 * can read the duration as a value while logs get both as text.
 */
#pragma once

#include "common/errors.h"

#include <chrono>

// A wait that did not end within its limit. Text form: "TimeoutException after <h:mm:ss.uuuuuu>: <message>".
class TimeoutException : public AppException {
public:
    TimeoutException(QString message, std::chrono::milliseconds duration)
        : AppException(std::move(message)), _duration(duration) {}
    std::chrono::milliseconds duration() const { return _duration; }
    QString typeName() const override { return QStringLiteral("TimeoutException"); }
    QString toString() const override {
        const qint64 ms = _duration.count();
        // Milliseconds are the finest unit stored, so the six fraction digits are the remainder
        // times 1000: 3723045 ms gives 1:02:03.045000. Hours are not padded and do not wrap at 24.
        const QString after = QStringLiteral("%1:%2:%3.%4")
                                  .arg(ms / 3600000)
                                  .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(ms % 1000 * 1000, 6, 10, QLatin1Char('0'));
        return QStringLiteral("TimeoutException after ") + after
            + (_message.isEmpty() ? QString() : QStringLiteral(": ") + _message);
    }

private:
    std::chrono::milliseconds _duration;
};
