#pragma once

#include <QString>
#include <atomic>
#include <functional>

enum class CoreLogLevel { Debug, Info, Warning, Error, Silent };

// The core's log: lines at or above the configured level become log events while the client
// has asked for them (startLog); startup failures before the link exists go to standard error.
// Lines are written on the control thread; enabled() may be asked on any thread (the workers
// build their lines only when they would be read, and hand them over in their reports).
class CoreLog {
public:
    using Sink = std::function<void(CoreLogLevel, const QString &)>;

    void setSink(Sink sink) {
        _sink = std::move(sink);
        _hasSink.store(bool(_sink), std::memory_order_relaxed);
    }
    void setLevel(CoreLogLevel level) { _level.store(level, std::memory_order_relaxed); }
    CoreLogLevel level() const { return _level.load(std::memory_order_relaxed); }
    void setStreaming(bool on) { _streaming.store(on, std::memory_order_relaxed); }
    bool streaming() const { return _streaming.load(std::memory_order_relaxed); }

    // Whether a line at this level would go anywhere: callers skip building texts nobody reads.
    bool enabled(CoreLogLevel level) const {
        const CoreLogLevel configured = this->level();
        return streaming() && _hasSink.load(std::memory_order_relaxed) && level != CoreLogLevel::Silent &&
               configured != CoreLogLevel::Silent && level >= configured;
    }
    void log(CoreLogLevel level, const QString &text);
    void debug(const QString &text) { log(CoreLogLevel::Debug, text); }
    void info(const QString &text) { log(CoreLogLevel::Info, text); }
    void warning(const QString &text) { log(CoreLogLevel::Warning, text); }
    void error(const QString &text) { log(CoreLogLevel::Error, text); }

    // The text as one line: control characters and line separators (a newline in a name sent by a
    // peer would forge a second line) are written as escapes.
    static QString oneLine(const QString &text);
    static QString levelName(CoreLogLevel level);
    // Reads "debug", "info", "warning", "error" or "silent"; false for any other text.
    static bool parseLevel(const QString &text, CoreLogLevel &out);

private:
    Sink _sink;
    std::atomic<bool> _hasSink{false};
    std::atomic<CoreLogLevel> _level{CoreLogLevel::Info};
    std::atomic<bool> _streaming{false};
};

CoreLog &coreLog();
