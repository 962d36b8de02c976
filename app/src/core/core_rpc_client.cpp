/*
 * Matches requests sent to the core with the answers that come back over the transport, and passes
 * the core's callbacks on as events. A call of invoke registers a completion under a new number,
 * waits for the connection, sends, then waits for the answer, while _handleFrame sorts incoming
 * frames and _handleResponse settles the completion. Disconnects, transport failures, setCoreDown
 * and close fail all open calls through _failPending. A call that runs out of time returns
 * nothing; other failures reach the caller as a CoreMethodException.
 */
#include "core/core_rpc_client.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/timeout_exception.h"
#include "core/core_event_manager.h"
#include "core/core_waits.h"

using namespace std::chrono_literals;

namespace {

// Uses the same code as coreDownError, so isCoreUnavailable holds for both and they are logged at
// debug level; only the message tells them apart.
std::exception_ptr closedError() {
    return std::make_exception_ptr(
        CoreMethodException(QStringLiteral("transport_disconnected"), QStringLiteral("Core RPC client is closed")));
}

std::exception_ptr coreDownError() {
    return std::make_exception_ptr(
        CoreMethodException(QStringLiteral("transport_disconnected"), QStringLiteral("Core is not running")));
}

TimeoutException timedOut(CoreMethod method, std::chrono::milliseconds timeout) {
    return TimeoutException(QStringLiteral("Core method %1 timed out").arg(enumName(method)), timeout);
}

} // namespace

CoreRpcClient::CoreRpcClient(std::shared_ptr<DesktopCoreTransport> transport, Clock &clock, CoreEventManager *events)
    : _transport(std::move(transport)), _clock(clock), _events(events ? *events : coreEventManager()),
      _lastResponse(clock.elapsed()) {
    _frameSubscription = _transport->frames().listen([this](const QByteArray &frame) { _handleFrame(frame); },
                                                     [this](const std::exception_ptr &error) { _handleFrameError(error); });
    _eventSubscription =
        _transport->events().listen([this](const DesktopTransportEvent &event) { _handleTransportEvent(event); });
}

CoreRpcClient::~CoreRpcClient() = default;

// The longest a call may last in total, however often other answers extend its wait. Up to 6 s the
// factor decides, above that the fixed 30 s: 2 s gives 12 s (not 32 s), 8 s gives 38 s (not 48 s).
std::chrono::milliseconds CoreRpcClient::hardLimit(std::chrono::milliseconds timeout) {
    return std::min(timeout * 6, timeout + 30s);
}

QCoro::Task<std::optional<Json>> CoreRpcClient::invoke(CoreMethod method, Json arguments,
                                                       std::optional<std::chrono::milliseconds> timeoutArg) {
    auto self = weak_from_this().lock(); // keeps the client alive while the call runs
    if (_closing)
        std::rethrow_exception(closedError());
    if (_coreDown)
        std::rethrow_exception(coreDownError());

    // Registered before the first wait, so that a disconnect or close during the connection phase
    // can fail this call, and an answer that arrives before the send has settled finds its entry.
    const qint64 number = ++_nextId;
    Completion completion;
    _pending.emplace(number, completion);
    const auto timeout = timeoutArg.value_or(defaultTimeout);
    const auto start = _clock.elapsed();

    try {
        auto connected = share(_transport->waitUntilConnected(std::min(connectionWait, timeout)));
        auto connecting = firstSettled(completion, connected);
        co_await std::move(connecting);
        if (completion.isDone())
            co_return completion.result(); // failed by a disconnect or by close meanwhile
        connected.result();                // rethrows a failed or timed-out wait

        // Connecting and sending share one budget: with a time-out of 8 s and 3 s spent on
        // connecting, the send gets 5 s.
        const auto remaining = timeout - (_clock.elapsed() - start);
        if (remaining <= 0ms)
            throw timedOut(method, timeout);

        const CoreMethodCall call{.id = QString::number(number), .method = method, .arguments = std::move(arguments)};
        auto sending = share(_transport->send(QString::fromStdString(call.toJson().dump())));
        auto sendWait = settlesWithin(sending, remaining, _clock);
        const bool sent = co_await std::move(sendWait);
        if (!sent)
            throw timedOut(method, timeout);
        sending.result();

        auto answering = _awaitResponse(method, completion, timeout, start);
        std::optional<Json> result = co_await std::move(answering);
        co_return result;
    } catch (const TimeoutException &) {
        const auto elapsed = _clock.elapsed() - start;
        commonPrint().log(QStringLiteral("Core method %1 timed out after %2ms").arg(enumName(method)).arg(elapsed.count()),
                          LogLevel::warning);
        // With the entry gone, an answer that arrives late is dropped in _handleResponse, though
        // it still counts as a sign of life there.
        _removePending(number);
        co_return std::nullopt;
    } catch (const CoreMethodException &) {
        // Already gone if the failure came through _handleResponse or _failPending; the erase
        // matters when the connection wait or the send itself threw.
        _pending.erase(number);
        throw;
    } catch (...) {
        const QString cause = compactError(std::current_exception());
        _removePending(number);
        // Any other failure is wrapped with a code that isCoreUnavailable accepts, and its text is
        // kept in the details.
        throw CoreMethodException(QStringLiteral("transport_error"),
                                  QStringLiteral("Unable to send %1 to Core").arg(enumName(method)), Json(cause.toStdString()));
    }
}

// The time-out measures silence of the core, not the age of this call: an answer to any call
// restarts it, up to hardLimit. With a time-out of 10 s and another answer 7 s after the start,
// the first wait ends at 10 s, idle is then 3 s, and the loop waits 7 s more, until 17 s. The hard
// limit here is 40 s.
QCoro::Task<std::optional<Json>> CoreRpcClient::_awaitResponse(CoreMethod method, Completion completion,
                                                              std::chrono::milliseconds timeout,
                                                              std::chrono::milliseconds start) {
    const auto hard = hardLimit(timeout);
    while (true) {
        const auto now = _clock.elapsed();
        const auto sinceStart = now - start;
        // Capped by the call's own age, so that a long quiet period before the call is not charged
        // to it.
        const auto idle = std::min(now - _lastResponse, sinceStart);
        const auto wait = std::min(timeout - idle, hard - sinceStart);
        if (wait <= 0ms)
            throw timedOut(method, timeout);
        auto step = settlesWithin(completion, wait, _clock);
        const bool settled = co_await std::move(step);
        if (settled)
            co_return completion.result();
    }
}

SharedFuture<> CoreRpcClient::close() {
    if (!_closing) {
        _closing.emplace(); // set first: calls made while pending calls are failed are refused
        _closing = share(_close());
    }
    return *_closing;
}

// While down is set, invoke fails at once instead of waiting for a connection. Clearing it only
// admits new calls; those already failed stay failed.
void CoreRpcClient::setCoreDown(bool down) {
    _coreDown = down;
    if (down)
        _failPending(coreDownError());
}

QCoro::Task<> CoreRpcClient::_close() {
    _failPending(closedError());
    _frameSubscription.cancel();
    _eventSubscription.cancel();
    co_return;
}

void CoreRpcClient::_handleFrame(const QByteArray &frame) {
    try {
        const Json json = Json::parse(frame.cbegin(), frame.cend());
        if (!json.is_object())
            throw FormatException(QStringLiteral("Core transport data is not an object"));
        // The presence of the key alone decides: a frame with a null method is still taken as a
        // callback and then fails to parse. Exceptions from either branch end in the log below, so
        // one bad frame does not stop the following ones.
        if (json.contains("method"))
            _handleMethodCall(CoreMethodCall::fromJson(json));
        else
            _handleResponse(CoreMethodResponse::fromJson(json));
    } catch (...) {
        commonPrint().log(QStringLiteral("Failed to parse transport data: %1").arg(compactError(std::current_exception())),
                          LogLevel::error);
    }
}

void CoreRpcClient::_handleFrameError(const std::exception_ptr &error) {
    commonPrint().log(QStringLiteral("Transport data stream error: %1").arg(compactError(error)), LogLevel::debug);
}

void CoreRpcClient::_handleResponse(const CoreMethodResponse &response) {
    // Updated before the id is looked at, so even an answer nobody waits for extends the waits in
    // _awaitResponse. Callbacks of the core do not.
    _lastResponse = _clock.elapsed();
    if (!response.id)
        return;
    bool ok = false;
    const qint64 number = response.id->toLongLong(&ok);
    // Only the exact text that invoke sent is accepted: "07" parses as 7 but is written back as
    // "7", so it is ignored.
    if (!ok || QString::number(number) != *response.id)
        return;
    const auto it = _pending.find(number);
    if (it == _pending.end())
        return;
    Completion completion = it->second;
    // Removed before it is settled, so whatever the completion sets off no longer finds this call
    // pending.
    _pending.erase(it);
    if (completion.isDone())
        return;
    if (response.error) {
        const CoreMethodError &error = *response.error;
        completion.fail(std::make_exception_ptr(CoreMethodException(
            error.code, error.message, error.details.is_null() ? std::nullopt : std::optional<Json>(error.details))));
    } else {
        completion.complete(response.result);
    }
}

void CoreRpcClient::_handleMethodCall(const CoreMethodCall &call) {
    if (call.method != CoreMethod::message) {
        commonPrint().log(QStringLiteral("Unknown core callback method: %1").arg(enumName(call.method)), LogLevel::warning);
        return;
    }
    for (CoreEvent &event : coreEventsFromData(call.arguments))
        _events.sendEvent(std::move(event));
}

void CoreRpcClient::_handleTransportEvent(const DesktopTransportEvent &event) {
    if (std::holds_alternative<TransportDisconnected>(event)) {
        _failPending(std::make_exception_ptr(
            CoreMethodException(QStringLiteral("transport_disconnected"), QStringLiteral("Core transport disconnected"))));
    } else if (const auto *failed = std::get_if<TransportFailed>(&event)) {
        _failPending(std::make_exception_ptr(CoreMethodException(QStringLiteral("transport_error"),
                                                                 QStringLiteral("Core transport failed"),
                                                                 Json(compactError(failed->error).toStdString()))));
    }
}

// Settles the completion with nothing as well as dropping the entry, so that no holder of a copy
// is left waiting. An unknown id is ignored.
void CoreRpcClient::_removePending(qint64 id) {
    const auto it = _pending.find(id);
    if (it == _pending.end())
        return;
    Completion completion = it->second;
    _pending.erase(it);
    completion.complete(std::nullopt);
}

void CoreRpcClient::_failPending(const std::exception_ptr &error) {
    // The map is emptied first, so the loop runs over its own copy and a call registered or
    // removed meanwhile cannot disturb the iteration.
    const auto calls = std::exchange(_pending, {});
    for (const auto &[id, completion] : calls) {
        Completion open = completion;
        open.fail(error);
    }
}
