// Byte codec shared by the native support library and the application's call layer.
//
// Values follow one another without names or tags. 32-bit integers and counts are 4 bytes
// little-endian; a stream handle is 8 bytes little-endian; a text is the 32-bit count of its UTF-8
// bytes followed by them; a byte list is its 32-bit length followed by the bytes; a list of records
// is its 32-bit count followed by the records, each its fields in order; an enumeration value is its
// number as a 32-bit integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::native {

// The operations, by the number that identifies them to the library.
enum class Operation : int32_t {
    evaluateScript = 1,   // script: text, config: text -> text
    hotKeyEvents = 2,     // stream handle -> stream of u32
    initApp = 3,          // -> none
    restartIpcServer = 4, // path: text, stream handle -> stream of byte lists (frames)
    sendIpcMessage = 5,   // message: byte list -> none
    setHotKeys = 6,       // list of HotKeySpec -> list of HotKeyFailure
    stopIpcServer = 7,    // -> none
    closeIpcConnection = 8, // generation: u64 -> none
};

enum class HotKeyModifier : uint32_t { alt = 0, capsLock = 1, control = 2, fn = 3, meta = 4, shift = 5 };

struct HotKeySpec {
    uint32_t id = 0;
    uint32_t key = 0;
    std::vector<HotKeyModifier> modifiers;
    bool operator==(const HotKeySpec &) const = default;
};

struct HotKeyFailure {
    uint32_t id = 0;
    std::string message;
    bool operator==(const HotKeyFailure &) const = default;
};

// Frame types on the socket server's stream: byte 0 of every frame.
// refused: a process this client did not start (or of another user) tried the socket and was
// turned away; its text says who, and how many more were turned away since the last such frame.
enum class FrameType : uint8_t { ready = 0, connected = 1, disconnected = 2, data = 3, error = 4, refused = 5 };

// The interface description; any change to an operation, its encoding or the frames changes the
// identity below, so a library and a call layer built from different descriptions refuse each other.
inline constexpr char kInterfaceSignature[] =
    "ostrel-native 1;"
    "post(u64 handle, i32 kind{0 result,1 error,2 item,3 stream-error,4 end}, bytes) -> i32;"
    "1 evaluateScript(text script, text config) -> text ! text;"
    "2 hotKeyEvents(u64 stream) -> stream<u32> ! text;"
    "3 initApp() -> none;"
    "4 restartIpcServer(text path, u64 stream) -> none ! text, stream<bytes frame> ! text;"
    "5 sendIpcMessage(bytes message) -> none ! text;"
    "6 setHotKeys(list<HotKeySpec{u32 id, u32 key, list<u32 modifier>}>)"
    " -> list<HotKeyFailure{u32 id, text message}> ! text;"
    "7 stopIpcServer() -> none ! text;"
    "8 closeIpcConnection(u64 generation) -> none ! text;"
    "modifier{0 alt,1 capsLock,2 control,3 fn,4 meta,5 shift};"
    "frame{u8 type; 0 ready,1 connected [u32 pid],2 disconnected,3 data bytes,4 error text,5 refused text}";

constexpr uint64_t fnv1a64(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

inline constexpr uint64_t kInterfaceIdentity = fnv1a64(kInterfaceSignature);

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
inline bool isValidUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

class Writer {
public:
    void u32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            _bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void u64(uint64_t value) {
        for (int i = 0; i < 8; ++i)
            _bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void count(size_t n) {
        if (n > UINT32_MAX)
            throw std::length_error("value too large for the native codec");
        u32(static_cast<uint32_t>(n));
    }
    void bytes(std::string_view data) {
        count(data.size());
        _bytes.append(data);
    }
    void text(std::string_view utf8) { bytes(utf8); }
    void modifier(HotKeyModifier m) { u32(static_cast<uint32_t>(m)); }
    void hotKeySpecs(const std::vector<HotKeySpec> &specs) {
        count(specs.size());
        for (const auto &spec : specs) {
            u32(spec.id);
            u32(spec.key);
            count(spec.modifiers.size());
            for (auto m : spec.modifiers)
                modifier(m);
        }
    }
    void hotKeyFailures(const std::vector<HotKeyFailure> &failures) {
        count(failures.size());
        for (const auto &failure : failures) {
            u32(failure.id);
            text(failure.message);
        }
    }

    const std::string &data() const { return _bytes; }
    std::string take() { return std::move(_bytes); }

private:
    std::string _bytes;
};

class Reader {
public:
    Reader(const void *data, size_t size) : _data(static_cast<const unsigned char *>(data)), _size(size) {}
    explicit Reader(std::string_view bytes) : Reader(bytes.data(), bytes.size()) {}

    uint32_t u32() {
        need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(_data[_pos + i]) << (8 * i);
        _pos += 4;
        return v;
    }
    uint64_t u64() {
        need(8);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<uint64_t>(_data[_pos + i]) << (8 * i);
        _pos += 8;
        return v;
    }
    std::string bytes() {
        const uint32_t n = u32();
        need(n);
        std::string out(reinterpret_cast<const char *>(_data + _pos), n);
        _pos += n;
        return out;
    }
    // A text; malformed UTF-8 is a decode error.
    std::string text() {
        std::string out = bytes();
        if (!isValidUtf8(out))
            throw DecodeError("text is not valid UTF-8");
        return out;
    }
    HotKeyModifier modifier() {
        const uint32_t v = u32();
        if (v > static_cast<uint32_t>(HotKeyModifier::shift))
            throw DecodeError("unknown hotkey modifier " + std::to_string(v));
        return static_cast<HotKeyModifier>(v);
    }
    // A count of elements each at least minElementSize bytes long, checked against what is left.
    uint32_t count(size_t minElementSize) {
        const uint32_t n = u32();
        if (minElementSize > 0 && n > remaining() / minElementSize)
            throw DecodeError("list count exceeds the data");
        return n;
    }
    std::vector<HotKeySpec> hotKeySpecs() {
        std::vector<HotKeySpec> specs(count(12));
        for (auto &spec : specs) {
            spec.id = u32();
            spec.key = u32();
            spec.modifiers.resize(count(4));
            for (auto &m : spec.modifiers)
                m = modifier();
        }
        return specs;
    }
    std::vector<HotKeyFailure> hotKeyFailures() {
        std::vector<HotKeyFailure> failures(count(8));
        for (auto &failure : failures) {
            failure.id = u32();
            failure.message = text();
        }
        return failures;
    }

    size_t remaining() const { return _size - _pos; }
    bool atEnd() const { return _pos == _size; }
    // Fails when bytes are left over: every message is read whole.
    void finish() const {
        if (!atEnd())
            throw DecodeError(std::to_string(remaining()) + " unexpected bytes after the value");
    }

private:
    void need(size_t n) const {
        if (remaining() < n)
            throw DecodeError("data ends early");
    }

    const unsigned char *_data;
    size_t _size;
    size_t _pos = 0;
};

} // namespace ostrel::native
