#pragma once

#include <QString>
#include <functional>

enum class CoreLogLevel { Debug, Info, Warning, Error, Silent };

// The core's log: lines at or above the configured level become log events while the client
// has asked for them (startLog); startup failures before the link exists go to standard error.
class CoreLog {
public:
    using Sink = std::function<void(CoreLogLevel, const QString &)>;

    void setSink(Sink sink) { _sink = std::move(sink); }
    void setLevel(CoreLogLevel level) { _level = level; }
    CoreLogLevel level() const { return _level; }
    void setStreaming(bool on) { _streaming = on; }
    bool streaming() const { return _streaming; }

    // Whether a line at this level would go anywhere: callers skip building texts nobody reads.
    bool enabled(CoreLogLevel level) const {
        return _streaming && _sink && level != CoreLogLevel::Silent && _level != CoreLogLevel::Silent && level >= _level;
    }
    void log(CoreLogLevel level, const QString &text);
    void debug(const QString &text) { log(CoreLogLevel::Debug, text); }
    void info(const QString &text) { log(CoreLogLevel::Info, text); }
    void warning(const QString &text) { log(CoreLogLevel::Warning, text); }
    void error(const QString &text) { log(CoreLogLevel::Error, text); }

    static QString levelName(CoreLogLevel level);
    // Reads "debug", "info", "warning", "error" or "silent"; false for any other text.
    static bool parseLevel(const QString &text, CoreLogLevel &out);

private:
    Sink _sink;
    CoreLogLevel _level = CoreLogLevel::Info;
    bool _streaming = false;
};

CoreLog &coreLog();
