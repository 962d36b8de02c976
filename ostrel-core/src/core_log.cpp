/*
 * Filters log lines by level, flattens those that pass to a single line and hands them to the sink
 * of one process-wide log. Escaping comes after the filters, so a dropped line costs no scan.
 */
#include "core_log.h"

#include <algorithm>

CoreLog &coreLog() {
    static CoreLog log;
    return log;
}

void CoreLog::log(CoreLogLevel level, const QString &text) {
    // Read once, so both tests below judge the same level even if another thread changes it
    // meanwhile.
    const CoreLogLevel configured = this->level();
    if (level == CoreLogLevel::Silent || configured == CoreLogLevel::Silent || level < configured)
        return;
    // Calling an empty std::function would throw, hence the test of the sink.
    if (streaming() && _sink)
        _sink(level, oneLine(text));
}

namespace {

bool breaksLine(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

} // namespace

QString CoreLog::oneLine(const QString &text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return breaksLine(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!breaksLine(c.unicode()))
            out += c;
        else if (c.unicode() < 0x100)
            out += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString CoreLog::levelName(CoreLogLevel level) {
    switch (level) {
    case CoreLogLevel::Debug: return QStringLiteral("debug");
    case CoreLogLevel::Info: return QStringLiteral("info");
    case CoreLogLevel::Warning: return QStringLiteral("warning");
    case CoreLogLevel::Error: return QStringLiteral("error");
    case CoreLogLevel::Silent: return QStringLiteral("silent");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("info");
}

bool CoreLog::parseLevel(const QString &text, CoreLogLevel &out) {
    static const std::pair<const char *, CoreLogLevel> table[] = {
        {"debug", CoreLogLevel::Debug},     {"info", CoreLogLevel::Info},
        {"warning", CoreLogLevel::Warning}, {"error", CoreLogLevel::Error},
        {"silent", CoreLogLevel::Silent},
    };
    // The match is exact and case-sensitive: "Info" fails and leaves out unchanged.
    for (const auto &[name, level] : table) {
        if (text == QLatin1String(name)) {
            out = level;
            return true;
        }
    }
    return false;
}
