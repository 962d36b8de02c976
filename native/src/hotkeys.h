// System-wide hotkeys on X11: passive key grabs on the root window through xcb.
#pragma once

#include "command_queue.h"
#include "poster.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace ostrel::native {

// Maps a hotkey's key number to an X keysym. Numbers below 0x01000000 are keysyms themselves (the
// Latin-1 characters, where Qt's key codes and X keysyms agree, "A" being 65); the toolkit's codes
// for function and navigation keys (Qt::Key_F1 = 0x01000030 and so on) are translated. 0 when unknown.
uint32_t keysymForKey(uint32_t key);

// Owns one X connection on a thread of its own. Registers exactly the wanted set of hotkeys and posts
// the id of a registered hotkey once per press (auto-repeat is swallowed) to every listening stream.
class HotKeys {
public:
    HotKeys();

    void set(uint64_t call, std::vector<HotKeySpec> specs);
    void events(uint64_t call, uint64_t stream);

private:
    struct Grab {
        uint32_t id;
        uint8_t keycode;
        uint16_t mask;      // modifiers that must be held
        uint16_t ignorable; // lock modifiers that may be held as well
    };

    void run();
    bool ensureConnected();
    void disconnect(const std::string &reason);
    void readModifierMasks();
    std::vector<HotKeyFailure> registerAll(const std::vector<HotKeySpec> &specs);
    std::string registerOne(const HotKeySpec &spec);
    void handleEvent(const void *event);

    CommandQueue _queue;
    std::thread _thread;

    xcb_connection_t *_connection = nullptr;
    xcb_key_symbols_t *_symbols = nullptr;
    uint32_t _root = 0;
    std::string _unavailableReason;
    uint16_t _altMask = 0;
    uint16_t _metaMask = 0;
    uint16_t _numLockMask = 0;

    std::vector<HotKeySpec> _specs;
    std::vector<Grab> _grabs;
    std::vector<StreamSink> _sinks;
    std::set<uint8_t> _down;                    // grabbed keys held down: a second press is a repeat
    std::map<uint8_t, uint32_t> _releaseTimes;  // auto-repeat sends release and press with one timestamp
};

} // namespace ostrel::native
