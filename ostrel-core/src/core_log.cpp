#include "core_log.h"

CoreLog &coreLog() {
    static CoreLog log;
    return log;
}

void CoreLog::log(CoreLogLevel level, const QString &text) {
    const CoreLogLevel configured = this->level();
    if (level == CoreLogLevel::Silent || configured == CoreLogLevel::Silent || level < configured)
        return;
    if (streaming() && _sink)
        _sink(level, text);
}

QString CoreLog::levelName(CoreLogLevel level) {
    switch (level) {
    case CoreLogLevel::Debug: return QStringLiteral("debug");
    case CoreLogLevel::Info: return QStringLiteral("info");
    case CoreLogLevel::Warning: return QStringLiteral("warning");
    case CoreLogLevel::Error: return QStringLiteral("error");
    case CoreLogLevel::Silent: return QStringLiteral("silent");
    }
    return QStringLiteral("info");
}

bool CoreLog::parseLevel(const QString &text, CoreLogLevel &out) {
    static const std::pair<const char *, CoreLogLevel> table[] = {
        {"debug", CoreLogLevel::Debug},     {"info", CoreLogLevel::Info},
        {"warning", CoreLogLevel::Warning}, {"error", CoreLogLevel::Error},
        {"silent", CoreLogLevel::Silent},
    };
    for (const auto &[name, level] : table) {
        if (text == QLatin1String(name)) {
            out = level;
            return true;
        }
    }
    return false;
}
