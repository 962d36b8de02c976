// Entry points of the native support library.
#include "ostrel_native.h"
#include "ostrel_native_codec.h"

#include "hotkeys.h"
#include "ipc_server.h"
#include "poster.h"
#include "script_engine.h"

#include <atomic>
#include <exception>
#include <string>

namespace ostrel::native {

// The library is never unloaded: its services and their threads live until the process ends.
Poster &poster() {
    // Built on the first call, and C++ makes that initialisation thread-safe. It is never deleted,
    // so a service thread still posting during exit does not meet a destroyed mutex.
    static auto *instance = new Poster;
    return *instance;
}

namespace {

// The first use starts the server's thread and reads the refusal interval from the environment.
IpcServer &ipcServer() {
    static auto *instance = new IpcServer;
    return *instance;
}

HotKeys &hotKeys() {
    static auto *instance = new HotKeys;
    return *instance;
}

// Stays null until a script is first evaluated, so the exit handler can tell whether an engine
// exists.
std::atomic<ScriptEngine *> g_scriptEngine{nullptr};

ScriptEngine &scriptEngine() {
    static auto *instance = [] {
        auto *engine = new ScriptEngine;
        g_scriptEngine = engine;
        return engine;
    }();
    return *instance;
}

// Runs when the process exits (this library's exit handlers run before the engine library's).
struct ShutdownAtExit {
    ~ShutdownAtExit() {
        // Reads the pointer instead of calling scriptEngine(), which would create an engine only
        // to shut it down.
        if (ScriptEngine *engine = g_scriptEngine.load())
            engine->shutdown();
    }
} shutdownAtExit;

// Arguments are decoded completely before a service is called, so a decoding exception leaves
// nothing started.
void dispatch(uint64_t call, Operation operation, Reader &args) {
    switch (operation) {
    case Operation::evaluateScript: {
        // Separate statements fix the decoding order; C++ does not specify the order in which
        // function arguments are evaluated.
        std::string script = args.text();
        std::string config = args.text();
        args.finish();
        scriptEngine().evaluate(call, std::move(script), std::move(config));
        return;
    }
    case Operation::hotKeyEvents: {
        const uint64_t stream = args.u64();
        args.finish();
        hotKeys().events(call, stream);
        return;
    }
    case Operation::initApp:
        args.finish();
        poster().result(call);
        return;
    case Operation::restartIpcServer: {
        std::string path = args.text();
        const uint64_t stream = args.u64();
        args.finish();
        ipcServer().restart(call, std::move(path), stream);
        return;
    }
    case Operation::sendIpcMessage: {
        std::string message = args.bytes();
        args.finish();
        // May write the message and post its result on this thread, before send() returns.
        ipcServer().send(call, std::move(message));
        return;
    }
    case Operation::setHotKeys: {
        auto specs = args.hotKeySpecs();
        args.finish();
        hotKeys().set(call, std::move(specs));
        return;
    }
    case Operation::stopIpcServer:
        args.finish();
        ipcServer().stop(call);
        return;
    case Operation::closeIpcConnection: {
        const uint64_t generation = args.u64();
        args.finish();
        ipcServer().closeConnection(call, generation);
        return;
    }
    }
    // Every case returns, so only a number without a case gets here.
    poster().error(call, "unknown operation " + std::to_string(static_cast<int32_t>(operation)));
}

} // namespace
} // namespace ostrel::native

using namespace ostrel::native;

extern "C" uint64_t ostrel_native_identity(void) {
    return kInterfaceIdentity;
}

// Waits for a post in progress, so the old callback is no longer running on return. Calling this
// from inside the callback would deadlock on the same mutex.
extern "C" void ostrel_native_set_post(OstrelNativePostFn post, void *context) {
    poster().install(post, context);
}

extern "C" void ostrel_native_call(uint64_t call, int32_t operation, const uint8_t *args, size_t length) {
    try {
        Reader reader(args, length);
        // Exceptions must not cross the C boundary; they become the call's error outcome.
        dispatch(call, static_cast<Operation>(operation), reader);
    } catch (const std::exception &e) {
        poster().error(call, "invalid arguments for operation " + std::to_string(operation) + ": " + e.what());
    }
}
