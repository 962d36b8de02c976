#pragma once

#include "common/errors.h"
#include "common/state_error.h"

#include <exception>
#include <optional>

// The state of an asynchronous cell: loading, loaded with a value, or failed with an error and its
// stack. The latest value is kept while the cell reloads and after a later failure.
template <typename T>
class AsyncValue {
public:
    using DataType = T;
    enum class Status { loading, loaded, failed };

    AsyncValue() = default;
    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        AsyncValue v;
        v._data = std::move(previous);
        return v;
    }
    static AsyncValue loaded(T value) {
        AsyncValue v;
        v._status = Status::loaded;
        v._data = std::move(value);
        return v;
    }
    static AsyncValue failed(std::exception_ptr error, std::optional<T> previous = std::nullopt) {
        AsyncValue v;
        v._status = Status::failed;
        v._error = std::move(error);
        v._data = std::move(previous);
        return v;
    }

    Status status() const { return _status; }
    bool isLoading() const { return _status == Status::loading; }
    bool isLoaded() const { return _status == Status::loaded; }
    bool isFailed() const { return _status == Status::failed; }

    // The latest value, also while reloading or after a failure; null when there never was one.
    const T *valueOrNull() const { return _data ? &*_data : nullptr; }
    bool hasValue() const { return _data.has_value(); }
    const std::optional<T> &latest() const { return _data; }
    // The value of a loaded cell; rethrows the failure of a failed one.
    const T &requireValue() const {
        if (_status == Status::failed)
            std::rethrow_exception(_error);
        if (_status == Status::loading)
            throw StateError(QStringLiteral("the value is still loading"));
        return *_data;
    }
    const std::exception_ptr &error() const { return _error; }
    QString stack() const { return errorStack(_error); }

    bool operator==(const AsyncValue &other) const {
        return _status == other._status && _data == other._data && _error == other._error;
    }

private:
    Status _status = Status::loading;
    std::optional<T> _data;
    std::exception_ptr _error;
};
