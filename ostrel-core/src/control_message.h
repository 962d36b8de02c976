#pragma once

#include "json_util.h"

#include <QByteArray>
#include <QString>

// Reads the JSON message of one control frame. Hostile frames never crash the core: nesting is
// bounded (deeper parts are dropped while reading, without recursion), and a frame that is not
// valid UTF-8 or nests too deeply is turned into an error owed to its sender.
namespace ControlMessage {

constexpr int maxDepth = 64;

struct Decoded {
    Json message;        // the request object; null when it could not be read
    QString error;       // empty when the message is usable
    bool answerOwed = false;  // the sender gets an error answer (with id, when one could be read)
    Json id;             // the request's "id" as sent, null when absent or unreadable
};

Decoded decode(const QByteArray &payload);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const QByteArray &bytes);

} // namespace ControlMessage
