#pragma once

#include "common/clock.h"
#include "common/task_traits.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>

enum class FunctionTag;

struct ThrottleOptions {
    std::chrono::milliseconds duration{600};
    // Run at once and drop calls for the window, instead of running once at the window's end.
    bool fire = false;
};

// Keyed throttle: while a key's window is open further calls for it are dropped. Without `fire`
// the first call of a window runs when the window ends; with it, the call runs at once. The
// function may return a task; failures are logged "Scheduled task <key> failed: ..." and never
// reach the caller. Arguments travel inside the function (capture them). Event loop only.
template <typename Key>
class Throttler {
public:
    using KeyText = std::function<QString(const Key &)>;

    // clock: the timers' clock; null follows appClock() at every call.
    explicit Throttler(KeyText keyText, Clock *clock = nullptr) : _keyText(std::move(keyText)), _clock(clock) {}
    Throttler(const Throttler &) = delete;
    Throttler &operator=(const Throttler &) = delete;

    // True when the call was dropped because a window for the key is open.
    template <typename F>
    bool call(const Key &key, F &&fn, ThrottleOptions options = {}) {
        if (_windows.contains(key))
            return true;
        auto run = makeLoggedRunner(std::forward<F>(fn), QStringLiteral("Scheduled task ") + _keyText(key));
        const quint64 generation = ++_generation;
        if (options.fire) {
            run();
            // The function may have opened or cancelled the key's window meanwhile; it then stays as it is.
            if (_windows.contains(key))
                return false;
            _windows[key] = Window{clock().schedule(options.duration, [this, key, generation] { close(key, generation); }),
                                   generation};
        } else {
            _windows[key] = Window{clock().schedule(options.duration,
                                                    [this, key, generation, run = std::move(run)] {
                                                        run();
                                                        close(key, generation);
                                                    }),
                                   generation};
        }
        return false;
    }

    // Closes the key's window; a pending run at its end does not happen.
    void cancel(const Key &key) { _windows.erase(key); }

    bool isOpen(const Key &key) const { return _windows.contains(key); }

private:
    struct Window {
        TimerHandle timer;
        quint64 generation = 0;
    };

    Clock &clock() const { return _clock ? *_clock : appClock(); }

    void close(const Key &key, quint64 generation) {
        auto it = _windows.find(key);
        if (it != _windows.end() && it->second.generation == generation) {
            it->second.timer.release();
            _windows.erase(it);
        }
    }

    KeyText _keyText;
    Clock *_clock;
    std::map<Key, Window> _windows;
    quint64 _generation = 0;
};

// The process-wide throttle keyed by FunctionTag ("FunctionTag.<name>" in log lines).
Throttler<FunctionTag> &throttler();
