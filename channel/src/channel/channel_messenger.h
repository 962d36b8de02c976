#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace channel_detail {
struct MessengerCore;
struct ReplyState;
} // namespace channel_detail

// The answer to one message, handed to the handler that receives it. Copies share one answer:
// only the first send counts. When the last copy goes away unanswered, the empty reply is sent,
// so a caller never waits for ever on a handler that forgot to answer. May be sent from any thread.
class ChannelReply {
public:
    ChannelReply() = default; // answers nobody

    void send(const QByteArray &reply) const;
    bool isSent() const;

private:
    friend class ChannelEndpoint;
    explicit ChannelReply(std::shared_ptr<channel_detail::ReplyState> state) : _state(std::move(state)) {}
    std::shared_ptr<channel_detail::ReplyState> _state;
};

using ChannelMessageHandler = std::function<void(const QByteArray &message, const ChannelReply &reply)>;
using ChannelReplyHandler = std::function<void(const QByteArray &reply)>;

// One side (host or application) of a messenger. Messages sent here reach the handler that the
// other side installed for the same channel name.
class ChannelEndpoint {
public:
    ChannelEndpoint(const ChannelEndpoint &) = delete;
    ChannelEndpoint &operator=(const ChannelEndpoint &) = delete;

    // Installs the handler for messages that the other side sends on `channel`, replacing any
    // earlier one; `owner` tags it for clearMessageHandler. Call on the messenger's thread.
    void setMessageHandler(const QString &channel, ChannelMessageHandler handler, const void *owner = nullptr);
    // Removes the handler of `channel`, but only while it is still the one installed by `owner`;
    // tells whether it did.
    bool clearMessageHandler(const QString &channel, const void *owner = nullptr);
    bool hasMessageHandler(const QString &channel) const;

    // Sends a message to the other side. Delivery is queued to the messenger's thread (the main
    // loop), so the other side's handler never runs inside this call; the reply comes back queued
    // too. Without `onReply` the message expects no answer. A channel without a handler on the
    // other side answers with the empty reply. Safe to call from any thread.
    void send(const QString &channel, const QByteArray &message, ChannelReplyHandler onReply = {}) const;

private:
    friend class ChannelMessenger;
    ChannelEndpoint(std::weak_ptr<channel_detail::MessengerCore> core, int side)
        : _core(std::move(core)), _side(side) {}

    std::weak_ptr<channel_detail::MessengerCore> _core;
    int _side;
};

// Joins the host's endpoint and the application's endpoint. Both run on the thread the messenger
// was created on (the main thread); values cross as encoded bytes, so neither side ever holds a
// reference into the other's data.
class ChannelMessenger {
public:
    ChannelMessenger();
    ~ChannelMessenger();
    ChannelMessenger(const ChannelMessenger &) = delete;
    ChannelMessenger &operator=(const ChannelMessenger &) = delete;

    ChannelEndpoint &host() { return *_host; }
    ChannelEndpoint &app() { return *_app; }

    // The one messenger of the process, shared by the host executable and the App library
    // through this library. Created on first use on the main thread and never destroyed.
    static ChannelMessenger &process();

private:
    std::shared_ptr<channel_detail::MessengerCore> _core;
    std::unique_ptr<ChannelEndpoint> _host;
    std::unique_ptr<ChannelEndpoint> _app;
};
