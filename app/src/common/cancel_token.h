#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

// A cancellation signal shared by everyone who holds a copy. Work that can be stopped registers a
// callback; cancel() runs every registered callback once, on the calling thread. Tokens are meant
// for the event loop's thread only.
class CancelToken {
    struct State {
        bool cancelled = false;
        quint64 nextId = 0;
        std::map<quint64, std::function<void()>> callbacks;
    };

public:
    // Unregisters its callback when destroyed, so finished work no longer hears the token.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<State> state, quint64 id) : _state(std::move(state)), _id(id) {}
        Registration(Registration &&other) noexcept : _state(std::move(other._state)), _id(other._id) { other._state.reset(); }
        Registration &operator=(Registration &&other) noexcept {
            if (this != &other) {
                reset();
                _state = std::move(other._state);
                _id = other._id;
                other._state.reset();
            }
            return *this;
        }
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration() { reset(); }

        void reset() {
            if (auto state = _state.lock())
                state->callbacks.erase(_id);
            _state.reset();
        }

    private:
        std::weak_ptr<State> _state;
        quint64 _id = 0;
    };

    CancelToken() : _state(std::make_shared<State>()) {}

    bool isCancelled() const { return _state->cancelled; }

    // Runs the callbacks registered so far; later calls do nothing.
    void cancel() {
        if (_state->cancelled)
            return;
        _state->cancelled = true;
        auto callbacks = std::exchange(_state->callbacks, {});
        for (auto &[id, callback] : callbacks)
            callback();
    }

    // Calls fn on cancellation, or at once when the token is already cancelled.
    [[nodiscard]] Registration onCancel(std::function<void()> fn) const {
        if (_state->cancelled) {
            fn();
            return {};
        }
        const quint64 id = _state->nextId++;
        _state->callbacks.emplace(id, std::move(fn));
        return Registration(_state, id);
    }

private:
    std::shared_ptr<State> _state;
};
