#pragma once

#include "common/clock.h"
#include "common/stream.h"
#include "core/core_handler_interface.h"
#include "core/core_process_launcher.h"
#include "core/core_rpc_client.h"
#include "core/desktop_core_lifecycle.h"
#include "core/ipc_core_transport.h"

#include <memory>
#include <optional>

class CoreEventManager;

// What the service is assembled from; every part left empty takes the process's own.
struct CoreServiceOptions {
    QString socketPath;                        // unixSocketPath()
    QString corePath;                          // AppPath::corePath()
    Clock *clock = nullptr;                    // appClock()
    std::optional<IpcNativeOperations> ipc;    // the native library's socket server
    CoreProcessStarter starter;                // startProcessDirect
    DesktopCoreTimeouts timeouts;
    CoreEventManager *events = nullptr;        // coreEventManager()
};

// The core subsystem assembled: the process lifecycle over the socket transport of the native
// library, and the request client over the lifecycle's transport binding. A core session that is
// lost becomes a crash event for the core event listeners; while no core runs or starts, calls end
// at once. The request client also tells the lifecycle whether the running core still answers.
class CoreService final : public CoreHandlerInterface, public std::enable_shared_from_this<CoreService> {
public:
    CoreService(std::shared_ptr<DesktopCoreLifecycle> lifecycle, std::shared_ptr<CoreRpcChannel> rpcClient,
                CoreEventManager &events);
    ~CoreService() override;

    static std::shared_ptr<CoreService> create(CoreServiceOptions options = {});

    SharedFuture<CoreLifecycleResult> start() { return _lifecycle->start(); }
    SharedFuture<CoreLifecycleResult> restart() { return _lifecycle->restart(); }
    // The first call closes the lifecycle, then the request client; every call answers that close.
    SharedFuture<CoreLifecycleResult> close();

    QCoro::Task<std::optional<Json>> invokeMethod(CoreMethod method, Json arguments = {},
                                                  std::optional<std::chrono::milliseconds> timeout = {}) override;

    DesktopCoreLifecycle &lifecycle() const { return *_lifecycle; }

private:
    QCoro::Task<CoreLifecycleResult> _close();

    std::shared_ptr<DesktopCoreLifecycle> _lifecycle;
    std::shared_ptr<CoreRpcChannel> _rpcClient;
    CoreEventManager &_events;
    StreamSubscription _crashSubscription;
    StreamSubscription _stateSubscription;
    std::optional<SharedFuture<CoreLifecycleResult>> _closeFuture;
};

// The process-wide service, made on first use.
CoreService &coreService();
