/*
 * Assembles the core subsystem and keeps its two halves in step: the lifecycle that starts and
 * stops the process, and the request client that talks over the lifecycle's binding. Lifecycle
 * events flow one way, turned into crash events and into the client's up or down state; the
 * liveness probe flows the other way, letting the lifecycle ask through the client whether the
 * core still answers. Closing runs lifecycle first, client second, subscriptions last.
 */
#include "core/core_service.h"

#include "common/app_path.h"
#include "common/async.h"
#include "core/connected_peer_log.h"
#include "core/core_event_manager.h"

CoreService::CoreService(std::shared_ptr<DesktopCoreLifecycle> lifecycle, std::shared_ptr<CoreRpcChannel> rpcClient,
                         CoreEventManager &events)
    : _lifecycle(std::move(lifecycle)), _rpcClient(std::move(rpcClient)), _events(events) {
    // A failure without a cause still yields a crash event, with the fixed text "core done" as its
    // message.
    _crashSubscription = _lifecycle->failures().listen([this](const DesktopCoreFailure &failure) {
        const QString message = failure.cause() ? compactError(failure.cause()) : QStringLiteral("core done");
        _events.sendEvent(CoreEvent{.type = CoreEventType::crash, .data = Json(message.toStdString())});
    });
    // A stop that goes on to a start (a restart) keeps the calls waiting for the next core.
    _stateSubscription = _lifecycle->states().listen([this](const DesktopCoreState &state) {
        switch (state.phase) {
        case DesktopCorePhase::starting:
        case DesktopCorePhase::running: _rpcClient->setCoreDown(false); break;
        case DesktopCorePhase::idle:
        case DesktopCorePhase::failed:
        case DesktopCorePhase::closed: _rpcClient->setCoreDown(true); break;
        case DesktopCorePhase::stopping: break;
        }
    });
    // Any cheap call shows that the core still reads its link and answers.
    const std::weak_ptr<CoreRpcChannel> rpc = _rpcClient;
    // The probe holds the client weakly, since the lifecycle stores the probe and must not prolong
    // the client's life through it.
    _lifecycle->setLivenessProbe([rpc](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
        const std::shared_ptr<CoreRpcChannel> client = rpc.lock();
        // With the client gone nothing can be asked, so the core counts as alive and is not
        // stopped for it.
        if (!client)
            co_return true;
        try {
            auto asking = client->invoke(CoreMethod::getIsInit, {}, limit);
            const std::optional<Json> answer = co_await std::move(asking);
            // Only an answer that did not come in time gives false here; what the answer contains
            // does not matter.
            co_return answer.has_value();
        } catch (...) {
            co_return true; // a link that failed or closed is handled as such
        }
    });
}

CoreService::~CoreService() = default;

std::shared_ptr<CoreService> CoreService::create(CoreServiceOptions options) {
    const QString socketPath = options.socketPath.isEmpty() ? unixSocketPath() : options.socketPath;
    const QString corePath = options.corePath.isEmpty() ? appPath().corePath() : options.corePath;
    Clock &clock = options.clock ? *options.clock : appClock();
    const IpcNativeOperations ipc = options.ipc.value_or(IpcNativeOperations::library());
    CoreEventManager &events = options.events ? *options.events : coreEventManager();

    // Each transport gets its own log of the process ids its connections announced; a connection
    // serves requests only once the lifecycle has found it to come from the started core.
    CoreTransportFactory transports = [socketPath, ipc, &clock] {
        ConnectedPeerLog peers;
        auto transport = std::make_shared<IPCCoreTransport>(socketPath, peers.wrap(ipc), clock);
        transport->requireAdmission();
        // The handle itself owns the transport; the callbacks hold it weakly and do nothing once
        // it is gone.
        const std::weak_ptr<IPCCoreTransport> weak = transport;
        return CoreTransportHandle{
            transport,
            socketPath,
            [peers](qint64 generation) { return peers.peerProcessId(generation); },
            [weak](qint64 generation) {
                if (auto t = weak.lock())
                    t->admitConnection(generation);
            },
            [weak](qint64 generation) {
                if (auto t = weak.lock())
                    t->refuseConnection(generation);
            },
        };
    };
    auto launcher = std::make_shared<DirectCoreLauncher>(options.starter ? options.starter : CoreProcessStarter(startProcessDirect),
                                                         corePath, clock);
    auto lifecycle = std::make_shared<DesktopCoreLifecycle>(std::make_shared<HelperLauncherResolver>(launcher),
                                                            std::move(transports), clock, options.timeouts);
    // The client is built on the binding, not on a single transport, so it stays usable when the
    // lifecycle replaces the transport underneath.
    auto rpcClient = std::make_shared<CoreRpcClient>(lifecycle->binding(), clock, &events);
    return std::make_shared<CoreService>(std::move(lifecycle), std::move(rpcClient), events);
}

SharedFuture<CoreLifecycleResult> CoreService::close() {
    // Later calls get the stored future, even after the close has failed, so the sequence runs
    // once.
    if (!_closeFuture)
        _closeFuture = share(_close());
    return *_closeFuture;
}

QCoro::Task<CoreLifecycleResult> CoreService::_close() {
    // Keeps the service alive across the waits below when a shared pointer owns it; the coroutine
    // goes on using its members.
    auto self = weak_from_this().lock();
    std::optional<CoreLifecycleResult> result;
    std::exception_ptr error;
    try {
        const SharedFuture<CoreLifecycleResult> closing = _lifecycle->close();
        result = co_await closing;
    } catch (...) {
        // Held back so that the request client is closed and the subscriptions are cancelled even
        // when the lifecycle's close fails.
        error = std::current_exception();
    }
    // An error from closing the client is dropped; the caller gets the lifecycle's result or error
    // only.
    try {
        const SharedFuture<> closing = _rpcClient->close();
        co_await closing;
    } catch (...) {
    }
    // Cancelled after the lifecycle's close, so the closed phase it publishes on the way can still
    // mark the core as down for the client.
    _crashSubscription.cancel();
    _stateSubscription.cancel();
    if (error)
        std::rethrow_exception(error);
    co_return *result;
}

QCoro::Task<std::optional<Json>> CoreService::invokeMethod(CoreMethod method, Json arguments,
                                                           std::optional<std::chrono::milliseconds> timeout) {
    return _rpcClient->invoke(method, std::move(arguments), timeout);
}

CoreService &coreService() {
    static const std::shared_ptr<CoreService> instance = CoreService::create();
    return *instance;
}
