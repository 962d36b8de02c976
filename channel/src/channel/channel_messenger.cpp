/*
 * Passes byte messages between two endpoints in one process by queueing calls on the thread of a
 * shared core. A send posts a delivery, which looks up the other side's handler and hands it a
 * ChannelReply; the answer is posted back to the same thread. Endpoints and replies hold the core
 * weakly, so those that outlive the messenger do nothing. The handler tables have no lock and
 * depend on being used on the core's thread.
 */
#include "channel/channel_messenger.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QtDebug>
#include <atomic>
#include <exception>

namespace channel_detail {

struct HandlerEntry {
    ChannelMessageHandler handler;
    // Only compared, never dereferenced.
    const void *owner = nullptr;
};

struct MessengerCore {
    QObject context; // queued deliveries run on its thread; destroying it drops them
    // Indexed by the receiving side, 0 for the host and 1 for the application.
    QHash<QString, HandlerEntry> handlers[2];
};

struct ReplyState {
    ReplyState(std::weak_ptr<MessengerCore> core, QString channel, ChannelReplyHandler onReply)
        : core(std::move(core)), channel(std::move(channel)), onReply(std::move(onReply)) {}
    // Runs when the last ChannelReply copy goes, and answers with empty bytes if nobody has.
    ~ReplyState() {
        if (!sent.exchange(true))
            deliver({});
    }

    void send(const QByteArray &reply) {
        // The atomic exchange lets one caller through when several threads answer at once, so
        // deliver runs once and may move onReply away.
        if (sent.exchange(true)) {
            qWarning().noquote() << "channel" << channel << ": a reply was sent twice; the second is dropped";
            return;
        }
        deliver(reply);
    }

    void deliver(const QByteArray &reply) {
        if (!onReply)
            return;
        auto target = core.lock();
        if (!target)
            return;
        // The lambda captures no `this`, because the state may be gone, or in its destructor,
        // before the queued call runs.
        QMetaObject::invokeMethod(
            &target->context,
            [callback = std::move(onReply), reply, name = channel] {
                try {
                    callback(reply);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "channel" << name << ": reply handler failed:" << e.what();
                }
            },
            Qt::QueuedConnection);
    }

    std::weak_ptr<MessengerCore> core;
    QString channel;
    ChannelReplyHandler onReply;
    std::atomic<bool> sent{false};
};

} // namespace channel_detail

using namespace channel_detail;

void ChannelReply::send(const QByteArray &reply) const {
    if (_state)
        _state->send(reply);
}

bool ChannelReply::isSent() const { return !_state || _state->sent.load(); }

// An empty handler removes the entry, whoever owns it.
void ChannelEndpoint::setMessageHandler(const QString &channel, ChannelMessageHandler handler, const void *owner) {
    auto core = _core.lock();
    if (!core)
        return;
    Q_ASSERT(QThread::currentThread() == core->context.thread());
    if (handler)
        core->handlers[_side].insert(channel, HandlerEntry{std::move(handler), owner});
    else
        core->handlers[_side].remove(channel);
}

bool ChannelEndpoint::clearMessageHandler(const QString &channel, const void *owner) {
    auto core = _core.lock();
    if (!core)
        return false;
    Q_ASSERT(QThread::currentThread() == core->context.thread());
    auto it = core->handlers[_side].find(channel);
    // If a second owner has replaced the handler, the first owner's late clean-up leaves the new
    // one in place.
    if (it == core->handlers[_side].end() || it->owner != owner)
        return false;
    core->handlers[_side].erase(it);
    return true;
}

bool ChannelEndpoint::hasMessageHandler(const QString &channel) const {
    auto core = _core.lock();
    return core && core->handlers[_side].contains(channel);
}

void ChannelEndpoint::send(const QString &channel, const QByteArray &message, ChannelReplyHandler onReply) const {
    auto core = _core.lock();
    if (!core)
        return;
    const int target = 1 - _side;
    // The lambda holds the core weakly, so a waiting message does not keep it alive. If the
    // messenger goes first, the message is dropped and onReply is not called.
    QMetaObject::invokeMethod(
        &core->context,
        [weak = _core, target, channel, message, onReply = std::move(onReply)]() mutable {
            auto core = weak.lock();
            if (!core)
                return;
            // Made before the lookup, so from here on a missing or throwing handler still leads to
            // an answer.
            ChannelReply reply(std::make_shared<ReplyState>(weak, channel, std::move(onReply)));
            // A copy: the handler may replace or remove itself while it runs.
            const ChannelMessageHandler handler = core->handlers[target].value(channel).handler;
            if (!handler) {
                reply.send({});
                return;
            }
            try {
                handler(message, reply);
            } catch (const std::exception &e) {
                qWarning().noquote() << "channel" << channel << ": message handler failed:" << e.what();
            }
        },
        Qt::QueuedConnection);
}

ChannelMessenger::ChannelMessenger()
    : _core(std::make_shared<MessengerCore>()),
      _host(new ChannelEndpoint(_core, 0)),
      _app(new ChannelEndpoint(_core, 1)) {
    // Without an application object the context stays on the creating thread.
    if (auto *app = QCoreApplication::instance(); app && _core->context.thread() != app->thread())
        _core->context.moveToThread(app->thread());
}

ChannelMessenger::~ChannelMessenger() = default;

ChannelMessenger &ChannelMessenger::process() {
    // Never deleted, so it remains usable while static objects are destroyed at exit.
    static ChannelMessenger *const messenger = new ChannelMessenger;
    return *messenger;
}
