#pragma once

#include "common/clock.h"
#include "common/json.h"
#include "common/shared_future.h"
#include "common/stream.h"
#include "core/core_method.h"
#include "core/desktop_core_transport.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class CoreEventManager;

// Sends requests to the core and answers their results.
class CoreRpcChannel {
public:
    virtual ~CoreRpcChannel() = default;
    // The core's "result" (decoded JSON), nothing when no answer came in time, or a
    // CoreMethodException. arguments: null when absent; timeout: the client's default when absent.
    virtual QCoro::Task<std::optional<Json>> invoke(CoreMethod method, Json arguments = {},
                                                    std::optional<std::chrono::milliseconds> timeout = {}) = 0;
    // Ends every pending call; every call answers the same future.
    virtual SharedFuture<> close() = 0;
    // While down, no core is running or coming: the pending calls end at once, and so does every
    // call made until the next start (up) instead of waiting for a connection.
    virtual void setCoreDown(bool down) { (void)down; }
};

// Numbers the requests, matches the core's answers to them, applies the time-out rules and turns
// link failures into CoreMethodExceptions. Callbacks of the core become events on the event manager.
// Runs on the event loop only. Create it with std::make_shared.
class CoreRpcClient final : public CoreRpcChannel, public std::enable_shared_from_this<CoreRpcClient> {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{180000};
    static constexpr std::chrono::milliseconds connectionWait{10000};

    // transport: the binding, kept for the client's whole life.
    explicit CoreRpcClient(std::shared_ptr<DesktopCoreTransport> transport, Clock &clock = appClock(),
                           CoreEventManager *events = nullptr);
    ~CoreRpcClient() override;

    QCoro::Task<std::optional<Json>> invoke(CoreMethod method, Json arguments = {},
                                            std::optional<std::chrono::milliseconds> timeout = {}) override;
    SharedFuture<> close() override;
    void setCoreDown(bool down) override;

    // The longest a call waits for its answer while the core keeps answering other calls:
    // the shorter of six times the time-out and the time-out plus 30 s.
    static std::chrono::milliseconds hardLimit(std::chrono::milliseconds timeout);

    std::size_t pendingCount() const { return _pending.size(); }

private:
    using Completion = SharedFuture<std::optional<Json>>;

    QCoro::Task<std::optional<Json>> _awaitResponse(CoreMethod method, Completion completion,
                                                    std::chrono::milliseconds timeout, std::chrono::milliseconds start);
    void _handleFrame(const QByteArray &frame);
    void _handleFrameError(const std::exception_ptr &error);
    void _handleTransportEvent(const DesktopTransportEvent &event);
    void _handleResponse(const CoreMethodResponse &response);
    void _handleMethodCall(const CoreMethodCall &call);
    void _removePending(qint64 id);
    void _failPending(const std::exception_ptr &error);
    QCoro::Task<> _close();

    std::shared_ptr<DesktopCoreTransport> _transport;
    Clock &_clock;
    CoreEventManager &_events;
    std::map<qint64, Completion> _pending; // ids rise, so the map keeps insertion order
    qint64 _nextId = 0;
    std::chrono::milliseconds _lastResponse;
    StreamSubscription _frameSubscription;
    StreamSubscription _eventSubscription;
    std::optional<SharedFuture<>> _closing;
    bool _coreDown = false;
};
