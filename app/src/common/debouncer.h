#pragma once

#include "common/clock.h"
#include "common/task_traits.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <variant>

enum class FunctionTag;

struct DebounceOptions {
    std::chrono::milliseconds duration{600};
};

// Keyed debounce: each call restarts the key's timer and replaces its pending function, so a
// burst runs once, `duration` after its last call, with that call's function. The function may
// return a task; failures are logged "Scheduled task <key> failed: ..." and never reach the
// caller. Arguments travel inside the function (capture them). Event loop only.
template <typename Key>
class Debouncer {
public:
    using KeyText = std::function<QString(const Key &)>;

    // clock: the timers' clock; null follows appClock() at every call.
    explicit Debouncer(KeyText keyText, Clock *clock = nullptr) : _keyText(std::move(keyText)), _clock(clock) {}
    Debouncer(const Debouncer &) = delete;
    Debouncer &operator=(const Debouncer &) = delete;

    template <typename F>
    void call(const Key &key, F &&fn, DebounceOptions options = {}) {
        auto run = makeLoggedRunner(std::forward<F>(fn), QStringLiteral("Scheduled task ") + _keyText(key));
        const quint64 generation = ++_generation;
        Pending &pending = _pending[key];
        pending.timer.cancel();
        pending.run = std::move(run);
        pending.generation = generation;
        pending.timer = clock().schedule(options.duration, [this, key, generation] { fire(key, generation); });
    }

    // Stops the key's timer and forgets its pending function.
    void cancel(const Key &key) { _pending.erase(key); }

    // Takes the key's pending function out, its timer cancelled, so the caller can run it now;
    // empty when nothing is pending. The returned runner logs its failures like a timed run.
    std::function<void()> takePending(const Key &key) {
        auto it = _pending.find(key);
        if (it == _pending.end())
            return {};
        auto run = std::move(it->second.run);
        _pending.erase(it);
        return run;
    }

    bool isPending(const Key &key) const { return _pending.contains(key); }

private:
    struct Pending {
        TimerHandle timer;
        std::function<void()> run;
        quint64 generation = 0;
    };

    Clock &clock() const { return _clock ? *_clock : appClock(); }

    void fire(const Key &key, quint64 generation) {
        auto it = _pending.find(key);
        if (it == _pending.end() || it->second.generation != generation)
            return;
        auto run = std::move(it->second.run);
        it->second.timer.release();
        _pending.erase(it);
        if (run)
            run();
    }

    KeyText _keyText;
    Clock *_clock;
    std::map<Key, Pending> _pending;
    quint64 _generation = 0;
};

// A key of the process-wide debounce: one of the application's function tags, or a text tag of
// a view's own (the staged commits of the override editors).
class DebounceKey {
public:
    DebounceKey(FunctionTag tag) : _value(tag) {}
    DebounceKey(QString text) : _value(std::move(text)) {}
    // "FunctionTag.<name>" for a function tag, the text itself otherwise.
    QString text() const;
    friend bool operator<(const DebounceKey &a, const DebounceKey &b) { return a._value < b._value; }
    friend bool operator==(const DebounceKey &a, const DebounceKey &b) { return a._value == b._value; }

private:
    std::variant<FunctionTag, QString> _value;
};

// The process-wide debounce, keyed by function tags and text tags alike.
Debouncer<DebounceKey> &debouncer();
