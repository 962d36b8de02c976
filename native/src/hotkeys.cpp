/*
 * Grabs global key combinations on the X server and reports their presses as stream items carrying
 * the hotkey's id. Public calls only queue commands; one thread runs them and also reads X events,
 * so the connection, grabs and sinks need no lock. The X connection is opened on first need, and
 * when it is lost, the open streams receive an error and an end. A new set of hotkeys replaces the
 * previous one completely, and the last set is kept so that it can be grabbed again when the
 * keyboard mapping changes.
 */
#include "hotkeys.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ostrel::native {

namespace {

// Keysyms used here (X11 keysymdef values).
constexpr uint32_t XK_Num_Lock = 0xff7f;
constexpr uint32_t XK_Meta_L = 0xffe7, XK_Meta_R = 0xffe8;
constexpr uint32_t XK_Alt_L = 0xffe9, XK_Alt_R = 0xffea;
constexpr uint32_t XK_Super_L = 0xffeb, XK_Super_R = 0xffec;

// The eight modifier bits, 0xFF together. An event's state also carries pointer buttons in higher
// bits, which must not affect the match.
constexpr uint16_t kModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1
    | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

} // namespace

// Maps a Qt key code to an X keysym, with 0 for a key that has none here. Codes below 0x01000000
// are characters and pass unchanged: 0x41 is "A" in both.
uint32_t keysymForKey(uint32_t key) {
    if (key == 0)
        return 0;
    if (key < 0x01000000)
        return key;
    struct Entry {
        uint32_t qt, keysym;
    };
    static constexpr Entry table[] = {
        {0x01000000, 0xff1b}, // Escape
        {0x01000001, 0xff09}, // Tab
        {0x01000002, 0xfe20}, // Backtab
        {0x01000003, 0xff08}, // Backspace
        {0x01000004, 0xff0d}, // Return
        {0x01000005, 0xff8d}, // Enter (keypad)
        {0x01000006, 0xff63}, // Insert
        {0x01000007, 0xffff}, // Delete
        {0x01000008, 0xff13}, // Pause
        {0x01000009, 0xff61}, // Print
        {0x0100000a, 0xff15}, // SysReq
        {0x0100000b, 0xff0b}, // Clear
        {0x01000010, 0xff50}, // Home
        {0x01000011, 0xff57}, // End
        {0x01000012, 0xff51}, // Left
        {0x01000013, 0xff52}, // Up
        {0x01000014, 0xff53}, // Right
        {0x01000015, 0xff54}, // Down
        {0x01000016, 0xff55}, // PageUp
        {0x01000017, 0xff56}, // PageDown
        {0x01000055, 0xff67}, // Menu
    };
    for (const auto &e : table)
        if (e.qt == key)
            return e.keysym;
    // Function keys are consecutive in both numberings, so the offset carries over: 0x01000034
    // (F5) gives 0xffbe + 4 = 0xffc2.
    if (key >= 0x01000030 && key <= 0x01000052) // F1 .. F35
        return 0xffbe + (key - 0x01000030);
    return 0;
}

HotKeys::HotKeys() {
    // Started only now: the thread reads the members, which are all initialised by this point.
    _thread = std::thread([this] { run(); });
    // run() has no exit and uses this object, so the object must outlive the detached thread.
    _thread.detach();
}

// The result is the list of failures, empty when each hotkey was grabbed. A refused hotkey does
// not turn the call into an error or stop the others.
void HotKeys::set(uint64_t call, std::vector<HotKeySpec> specs) {
    _queue.push([this, call, specs = std::move(specs)] {
        // Kept after registration because handleEvent() registers it again when the keyboard
        // mapping changes.
        _specs = specs;
        const auto failures = registerAll(_specs);
        Writer w;
        w.hotKeyFailures(failures);
        poster().result(call, w.data());
    });
}

// When X is unavailable the stream gets the error and its end, while the call itself still
// completes with an empty result.
void HotKeys::events(uint64_t call, uint64_t stream) {
    _queue.push([this, call, stream] {
        StreamSink sink(stream);
        if (ensureConnected()) {
            _sinks.push_back(sink);
        } else {
            sink.error("global hotkeys are unavailable: " + _unavailableReason);
            sink.end();
        }
        poster().result(call);
    });
}

void HotKeys::run() {
    // Each pass empties xcb's own queue, then waits for commands or X data. The descriptor list is
    // rebuilt each time because a command may open the connection and a failure may close it.
    for (;;) {
        // Events read while waiting for replies sit in xcb's queue and do not wake poll().
        while (_connection) {
            // Takes only events already in memory and leaves the socket alone. registerOne() waits
            // for replies, during which xcb may read and store key events; without this loop they
            // would sit there until new data arrived.
            xcb_generic_event_t *event = xcb_poll_for_queued_event(_connection);
            if (!event)
                break;
            handleEvent(event);
            std::free(event);
        }
        pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = {_queue.wakeFd(), POLLIN, 0};
        if (_connection)
            fds[count++] = {xcb_get_file_descriptor(_connection), POLLIN, 0};
        // On failure, such as an interrupting signal, revents holds nothing usable, so the pass
        // starts over.
        if (poll(fds, count, -1) < 0)
            continue;
        if (count > 1 && fds[1].revents) {
            while (_connection) {
                xcb_generic_event_t *event = xcb_poll_for_event(_connection);
                if (!event)
                    break;
                handleEvent(event);
                std::free(event);
            }
            // A broken connection also yields no event, so it is checked once the loop runs dry.
            // Left open, its descriptor would keep waking poll() at once.
            if (_connection && xcb_connection_has_error(_connection))
                disconnect("the connection to the X display was lost");
        }
        if (fds[0].revents & POLLIN)
            _queue.runPending();
    }
}

// Does nothing when already connected. After a failure the next call tries again, and
// _unavailableReason holds the text for the caller's message.
bool HotKeys::ensureConnected() {
    if (_connection)
        return true;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        _unavailableReason = "no X display (DISPLAY is not set)";
        return false;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect() returns an object even on failure, and it has to be released too.
        xcb_disconnect(connection);
        _unavailableReason = std::string("cannot connect to the X display \"") + display + "\"";
        return false;
    }
    // Screens can only be walked in order: for display ":0.1" the number is 1, so one screen is
    // skipped. The grabs go on that screen's root window.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        _unavailableReason = std::string("the X display \"") + display + "\" has no such screen";
        return false;
    }
    _connection = connection;
    _root = it.data->root;
    _symbols = xcb_key_symbols_alloc(_connection);
    _unavailableReason.clear();
    // Needs both _connection and _symbols, so it comes after they are set.
    readModifierMasks();
    return true;
}

// Tells the listeners first, then drops the key state and frees the symbol table before the
// connection it was made from.
void HotKeys::disconnect(const std::string &reason) {
    for (auto &sink : _sinks) {
        sink.error(reason);
        sink.end();
    }
    _sinks.clear();
    _grabs.clear();
    _down.clear();
    _releaseTimes.clear();
    if (_symbols)
        xcb_key_symbols_free(_symbols);
    _symbols = nullptr;
    if (_connection)
        xcb_disconnect(_connection);
    _connection = nullptr;
    _unavailableReason = reason;
}

// Finds which modifier bits Alt, Meta and Num Lock use on this keyboard, since X does not fix
// them. Mod1, Mod4 and Mod2 remain as defaults where the mapping gives no answer.
void HotKeys::readModifierMasks() {
    _altMask = XCB_MOD_MASK_1;
    _metaMask = XCB_MOD_MASK_4;
    _numLockMask = XCB_MOD_MASK_2;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(_connection, xcb_get_modifier_mapping(_connection), nullptr), &std::free);
    if (!reply)
        return;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    uint16_t alt = 0, super = 0, meta = 0, numLock = 0;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < perModifier; ++i) {
            // The reply lists perModifier keycodes for each of the eight modifiers in turn; 0
            // marks an unused slot. A key found under modifier 3 gives bit 1 << 3 = 0x08.
            const xcb_keycode_t code = codes[mod * perModifier + i];
            if (!code)
                continue;
            const uint32_t sym = xcb_key_symbols_get_keysym(_symbols, code, 0);
            const auto bit = static_cast<uint16_t>(1u << mod);
            if (sym == XK_Alt_L || sym == XK_Alt_R)
                alt |= bit;
            else if (sym == XK_Super_L || sym == XK_Super_R)
                super |= bit;
            else if (sym == XK_Meta_L || sym == XK_Meta_R)
                meta |= bit;
            else if (sym == XK_Num_Lock)
                numLock |= bit;
        }
    }
    // Take one modifier bit each; shared bits (Meta on the Alt modifier) go to alt.
    auto lowest = [](uint16_t bits) { return static_cast<uint16_t>(bits & (~bits + 1)); };
    if (alt)
        _altMask = lowest(alt);
    // Super is preferred for the meta modifier, and Meta keys count only if Super has no bit apart
    // from Alt's. With Alt and Meta on 0x08 and Super on 0x40, alt gets 0x08 and meta 0x40.
    if (super & ~_altMask)
        _metaMask = lowest(super & ~_altMask);
    else if (meta & ~_altMask)
        _metaMask = lowest(meta & ~_altMask);
    if (numLock)
        _numLockMask = lowest(numLock);
}

// Releases all earlier grabs first, so an empty list simply turns hotkeys off without opening a
// connection. Each spec is then tried on its own.
std::vector<HotKeyFailure> HotKeys::registerAll(const std::vector<HotKeySpec> &specs) {
    std::vector<HotKeyFailure> failures;
    if (_connection) {
        xcb_ungrab_key(_connection, XCB_GRAB_ANY, _root, XCB_MOD_MASK_ANY);
        // Sends the release now, because an empty list returns before the later flush.
        xcb_flush(_connection);
    }
    _grabs.clear();
    _down.clear();
    if (specs.empty())
        return failures;
    if (!ensureConnected()) {
        for (const auto &spec : specs)
            failures.push_back({spec.id, "global hotkeys are unavailable: " + _unavailableReason});
        return failures;
    }
    for (const auto &spec : specs) {
        std::string reason = registerOne(spec);
        if (!reason.empty())
            failures.push_back({spec.id, std::move(reason)});
    }
    // Pushes out the ungrab requests that registerOne() may have left in the buffer after a
    // failure.
    xcb_flush(_connection);
    return failures;
}

// Returns an empty text on success, otherwise the reason. It is all or nothing: either every
// keycode of the key is grabbed in every lock variant, or none stays grabbed.
std::string HotKeys::registerOne(const HotKeySpec &spec) {
    if (spec.modifiers.empty())
        return "a global hotkey needs at least one modifier";
    uint16_t mask = 0;
    for (auto m : spec.modifiers) {
        switch (m) {
        case HotKeyModifier::alt: mask |= _altMask; break;
        case HotKeyModifier::capsLock: mask |= XCB_MOD_MASK_LOCK; break;
        case HotKeyModifier::control: mask |= XCB_MOD_MASK_CONTROL; break;
        case HotKeyModifier::meta: mask |= _metaMask; break;
        case HotKeyModifier::shift: mask |= XCB_MOD_MASK_SHIFT; break;
        case HotKeyModifier::fn: return "the fn modifier cannot be used in global hotkeys on X11";
        }
    }
    const uint32_t keysym = keysymForKey(spec.key);
    if (!keysym)
        return "key " + std::to_string(spec.key) + " (" + hex(spec.key) + ") is not supported";
    // A keysym can sit on several physical keys, and each one has to be grabbed.
    std::vector<uint8_t> keycodes;
    if (xcb_keycode_t *found = xcb_key_symbols_get_keycode(_symbols, keysym)) {
        for (xcb_keycode_t *k = found; *k != XCB_NO_SYMBOL; ++k)
            keycodes.push_back(*k);
        std::free(found);
    }
    if (keycodes.empty())
        return "no key of this keyboard produces key " + std::to_string(spec.key) + " (keysym " + hex(keysym) + ")";

    // Lock bits that may be on or off without mattering. A bit the hotkey itself asks for is
    // removed, so a Caps Lock hotkey still requires Caps Lock.
    uint16_t ignorable = _numLockMask;
    if (!(mask & XCB_MOD_MASK_LOCK))
        ignorable |= XCB_MOD_MASK_LOCK;
    ignorable &= ~mask;

    // The server refuses only combinations held by other clients, so a repeat within our own set
    // must be caught here. Keycodes are compared, which also catches different keys that share one
    // physical key.
    for (const auto &grab : _grabs)
        for (auto code : keycodes)
            if (grab.keycode == code && grab.mask == mask)
                return "the key combination is already used by hotkey " + std::to_string(grab.id);

    // Grab with every combination of the lock modifiers, so Num Lock or Caps Lock do not disable the key.
    std::vector<uint16_t> variants;
    // Steps through all subsets of the ignorable bits. For 0x12 (Caps Lock 0x02, Num Lock 0x10)
    // extra runs 0, 0x02, 0x10, 0x12, giving four variants; for 0 only the plain mask is used.
    for (uint16_t extra = 0;; extra = static_cast<uint16_t>((extra - ignorable) & ignorable)) {
        variants.push_back(mask | extra);
        if (extra == ignorable)
            break;
    }
    std::vector<std::pair<uint8_t, uint16_t>> done;
    std::string failure;
    for (auto code : keycodes) {
        for (auto variant : variants) {
            // The checked form lets each grab be tested at once, so the refusal can be tied to
            // this hotkey.
            const auto cookie = xcb_grab_key_checked(_connection, 1, _root, variant, code, XCB_GRAB_MODE_ASYNC,
                                                     XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(_connection, cookie)) {
                failure = error->error_code == XCB_ACCESS
                    ? "the key combination is taken by another application"
                    : "the X server refused the key grab (error " + std::to_string(error->error_code) + ")";
                std::free(error);
                break;
            }
            done.emplace_back(code, variant);
        }
        if (!failure.empty())
            break;
    }
    if (!failure.empty()) {
        // Undoes the grabs made so far, or a refused hotkey would still take some combinations
        // from other applications.
        for (auto [code, variant] : done)
            xcb_ungrab_key(_connection, code, _root, variant);
        return failure;
    }
    for (auto code : keycodes)
        _grabs.push_back({spec.id, code, mask, ignorable});
    return {};
}

void HotKeys::handleEvent(const void *raw) {
    const auto *event = static_cast<const xcb_generic_event_t *>(raw);
    // The top bit only marks events sent by another client, so it is masked off to get the type.
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
        const uint16_t state = press->state & kModifierBits;
        for (const auto &grab : _grabs) {
            // Ignorable locks are removed before comparing. Ctrl+K with Num Lock on has state
            // 0x14; with ignorable 0x12 that leaves 0x04, the grab's mask.
            if (grab.keycode != press->detail || (state & ~grab.ignorable) != grab.mask)
                continue;
            // A held key must report once. X auto-repeat sends a release and a press with the same
            // time, so a release at 5000 followed by a press at 5000 is a repeat, while a later
            // press is new. _down covers repeats that come without a release.
            const auto released = _releaseTimes.find(press->detail);
            const bool repeat = _down.count(press->detail)
                || (released != _releaseTimes.end() && released->second == press->time);
            _down.insert(press->detail);
            if (repeat)
                return;
            Writer w;
            w.u32(grab.id);
            for (auto it = _sinks.begin(); it != _sinks.end();)
                it = it->item(w.data()) ? it + 1 : _sinks.erase(it);
            return;
        }
        break;
    }
    case XCB_KEY_RELEASE: {
        const auto *release = reinterpret_cast<const xcb_key_release_event_t *>(event);
        _down.erase(release->detail);
        _releaseTimes[release->detail] = release->time;
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(const_cast<xcb_generic_event_t *>(event));
        if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER) {
            xcb_refresh_keyboard_mapping(_symbols, mapping);
            // The modifier bits come from the refreshed symbols, and registerAll() builds its
            // masks from those bits, so this order matters.
            readModifierMasks();
            registerAll(_specs); // the same keys may now sit on other keycodes
        }
        break;
    }
    default:
        break;
    }
}

} // namespace ostrel::native
