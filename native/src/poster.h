// Posting outcomes back to the application through the installed callback.
#pragma once

#include "ostrel_native.h"
#include "ostrel_native_codec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel::native {

class Poster {
public:
    void install(OstrelNativePostFn fn, void *context) {
        std::lock_guard lock(_mutex);
        _fn = fn;
        _context = context;
    }

    // True when the application still listens (always true for call outcomes).
    bool post(uint64_t handle, OstrelNativePostKind kind, std::string_view data = {}) {
        std::lock_guard lock(_mutex);
        if (!_fn)
            return false;
        return _fn(_context, handle, kind, reinterpret_cast<const uint8_t *>(data.data()), data.size())
            == OSTREL_POST_ACCEPTED;
    }

    void result(uint64_t call, std::string_view encoded = {}) { post(call, OSTREL_POST_RESULT, encoded); }
    void error(uint64_t call, std::string_view text) { post(call, OSTREL_POST_ERROR, encodeText(text)); }

    static std::string encodeText(std::string_view text) {
        Writer w;
        w.text(text);
        return w.take();
    }

private:
    std::mutex _mutex;
    OstrelNativePostFn _fn = nullptr;
    void *_context = nullptr;
};

Poster &poster();

// One stream of items to the application. Once the application stops listening, or after end(),
// nothing more is posted.
class StreamSink {
public:
    StreamSink() = default;
    explicit StreamSink(uint64_t handle) : _handle(handle), _open(handle != 0) {}

    uint64_t handle() const { return _handle; }
    bool open() const { return _open; }

    // Posts one encoded item; false when the stream is no longer listened to.
    bool item(std::string_view encoded) {
        if (_open && !poster().post(_handle, OSTREL_POST_ITEM, encoded))
            _open = false;
        return _open;
    }
    void error(std::string_view text) {
        if (_open && !poster().post(_handle, OSTREL_POST_STREAM_ERROR, Poster::encodeText(text)))
            _open = false;
    }
    void end() {
        if (_open)
            poster().post(_handle, OSTREL_POST_END);
        _open = false;
    }

private:
    uint64_t _handle = 0;
    bool _open = false;
};

} // namespace ostrel::native
