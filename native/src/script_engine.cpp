/*
 * Runs JavaScript jobs one after another on a dedicated thread and posts the outcomes through
 * poster(). evaluate() only queues a job; runScriptThread() takes it and hands it to
 * evaluateOne(), which arms the watchdog, evaluates the script, calls its main and turns the
 * result into JSON, disarming on the way out. To stop a run, the watchdog or shutdown() sets an
 * atomic flag and requests an interrupt, and interruptCallback() then ends the script. _jobsMutex
 * guards the queue and the stop state, _watchMutex the state of the current run; where both are
 * held, _jobsMutex is taken first.
 */
#include "script_engine.h"

#include "poster.h"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCVector.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/ValueArray.h>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ostrel::native {

namespace {

// Must stay above kScriptStackQuota: 16 MiB less the 12 MiB quota leaves 4 MiB below the point
// where the engine reports too much recursion.
constexpr size_t kThreadStackBytes = 16u * 1024 * 1024;
constexpr size_t kScriptStackQuota = 12u * 1024 * 1024; // leaves room for the engine's own frames
// Keeps the limit within the uint32_t the engine takes: 1024 MiB is 2^30 bytes, while 4096 MiB
// would wrap to 0.
constexpr size_t kMemoryLimitMaxMb = 1024;
constexpr auto kInterruptRepeat = std::chrono::milliseconds(20);
// How often the watchdog looks at the process's size while a script runs.
constexpr auto kMemoryCheck = std::chrono::milliseconds(5);

const char *const kNotAConfiguration = "script did not return a configuration object";

// The interrupt callback receives only a JSContext, so it finds the engine here. The constructor
// sets it before either thread starts.
ScriptEngine *g_engine = nullptr;

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Expects a code point that is no surrogate; Utf8Collector replaces those first. For example
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// JSON.stringify output arrives in UTF-16 chunks; it escapes lone surrogates, but a pair may be
// split between chunks, so a high surrogate waits for the next chunk.
struct Utf8Collector {
    std::string out;
    char16_t pendingHigh = 0;

    void add(const char16_t *chars, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) {
            const char16_t c = chars[i];
            if (pendingHigh) {
                const char16_t high = std::exchange(pendingHigh, 0);
                if (c >= 0xDC00 && c <= 0xDFFF) {
                    // Joins the pair: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
                    continue;
                }
                // The waiting high surrogate had no partner. It becomes U+FFFD, and c still goes
                // through the tests below, as it may start a pair itself.
                appendUtf8(out, 0xFFFD);
            }
            if (c >= 0xD800 && c <= 0xDBFF)
                pendingHigh = c;
            else if (c >= 0xDC00 && c <= 0xDFFF)
                appendUtf8(out, 0xFFFD);
            else
                appendUtf8(out, c);
        }
    }
    // Call once, after the last chunk: a high surrogate still waiting can no longer be completed,
    // and the text is moved out of the collector.
    std::string finish() {
        if (pendingHigh)
            appendUtf8(out, 0xFFFD);
        pendingHigh = 0;
        return std::move(out);
    }
};

// The process's resident size in bytes; 0 when it cannot be read.
size_t residentBytes() {
    FILE *file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    // statm counts pages, with the resident size second: 2560 pages of 4096 bytes give 10485760.
    return read == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

bool collectJson(const char16_t *chars, uint32_t length, void *data) {
    static_cast<Utf8Collector *>(data)->add(chars, length);
    return true;
}

} // namespace

// The promise jobs of the running script, in the order they were queued. The engine owns them so
// that a run's leftovers can be dropped: jobs queued by a script that failed (an async main, a throw
// after .then, a result that is no object) never run inside the next script, and the memory they
// hold is freed with the run's.
class ScriptJobQueue final : public JS::JobQueue {
public:
    explicit ScriptJobQueue(JSContext *cx) : _queue(cx) {}

    JSObject *getIncumbentGlobal(JSContext *cx) override { return JS::CurrentGlobalOrNull(cx); }

    bool enqueuePromiseJob(JSContext *cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        // The system allocation policy reports nothing by itself, so the failure is turned into a
        // pending exception before returning false.
        if (!_queue.get().append(job.get())) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        return true;
    }

    // Runs the queued jobs, and those they queue, until none is left. A job stopped by the
    // watchdog ends the draining: the run is over its limit, and the rest is dropped.
    void runJobs(JSContext *cx) override {
        // A nested call returns at once; the outer loop reads the length anew each round and so
        // reaches the jobs added meanwhile.
        if (_draining)
            return;
        _draining = true;
        JS::RootedObject job(cx);
        JS::RootedValue ignored(cx);
        for (size_t next = 0; next < _queue.get().length(); ++next) {
            // Copied into a root before the call, because a job that queues another can make the
            // vector reallocate.
            job = _queue.get()[next];
            JSAutoRealm realm(cx, job);
            if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
                // A failure without a pending exception means the script was interrupted. An
                // ordinary throw is dropped instead, and the next job runs.
                if (!JS_IsExceptionPending(cx))
                    break;
                JS_ClearPendingException(cx);
            }
        }
        _queue.get().clear();
        _draining = false;
    }

    bool empty() const override { return _queue.get().empty(); }

    // Drops every queued job unrun.
    void clear() { _queue.get().clear(); }

private:
    // Only a debugger saves the queue, and none is attached to this engine.
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext *cx) override {
        JS_ReportOutOfMemory(cx);
        return nullptr;
    }

    // A persistent root keeps the queued job objects alive through collections, and has to be
    // destroyed before the context is.
    JS::PersistentRooted<JS::GCVector<JSObject *, 0, js::SystemAllocPolicy>> _queue;
    bool _draining = false;
};

namespace {

void *scriptThreadMain(void *engine) {
    static_cast<ScriptEngine *>(engine)->runScriptThread();
    return nullptr;
}

} // namespace

ScriptEngine::ScriptEngine() {
    if (const char *limit = std::getenv("OSTREL_SCRIPT_TIME_LIMIT_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(limit, &end, 10);
        // The whole text must be a positive number: "500" is taken, while "500ms", "0" and "-5"
        // leave the default in place.
        if (end != limit && *end == '\0' && ms > 0)
            _limit = std::chrono::milliseconds(ms);
    }
    if (const char *limit = std::getenv("OSTREL_SCRIPT_MEMORY_LIMIT_MB")) {
        char *end = nullptr;
        const long mb = std::strtol(limit, &end, 10);
        // Same rule with an upper bound; "256" becomes 256 << 20 = 268435456 bytes, and "2048" is
        // ignored.
        if (end != limit && *end == '\0' && mb > 0 && static_cast<size_t>(mb) <= kMemoryLimitMaxMb)
            _memoryLimit = static_cast<size_t>(mb) << 20;
    }
    g_engine = this;
    // The watchdog sleeps until _running is set, so it can start before the context exists. Its
    // loop has no exit and uses this object, which therefore has to live as long as the process.
    _watchdog = std::thread([this] { watch(); });
    _watchdog.detach();

    // The engine recurses on the native stack: give the script thread a large, known one.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // When this fails nobody would take jobs from the queue, so evaluate() answers with an error
    // and shutdown() returns at once.
    _threadStarted = pthread_create(&thread, &attributes, &scriptThreadMain, this) == 0;
    pthread_attr_destroy(&attributes);
}

ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::evaluate(uint64_t call, std::string script, std::string configJson) {
    if (!_threadStarted)
        return poster().error(call, "cannot start the script thread");
    {
        std::lock_guard lock(_jobsMutex);
        // Tested under the same lock as the push, so no job can slip into the queue after
        // shutdown() has emptied it.
        if (_stopping)
            return poster().error(call, "the script engine has shut down");
        _jobs.push_back({call, std::move(script), std::move(configJson)});
    }
    _jobsChanged.notify_one();
}

// Returning false makes the engine end the script with an error the script cannot catch; true lets
// it go on. It reads only atomics, so a script never waits for a lock here.
bool ScriptEngine::interruptCallback(JSContext *) {
    return !(g_engine && (g_engine->_timedOut.load() || g_engine->_outOfMemory.load() || g_engine->_shuttingDown.load()));
}

void ScriptEngine::shutdown() {
    if (!_threadStarted)
        return;
    {
        std::lock_guard lock(_jobsMutex);
        _stopping = true;
        // Jobs still waiting are dropped without a posted answer; only the running one has to be
        // ended.
        _jobs.clear();
    }
    _jobsChanged.notify_all();
    // Set before the first interrupt request below, or the callback would let the script continue.
    _shuttingDown = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::unique_lock lock(_jobsMutex);
    // Waits at most about three seconds for the script thread. The request is repeated because a
    // run may only begin, or reach a point where it can be interrupted, after an earlier one.
    while (!_stopped && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard watchLock(_watchMutex);
            // _running implies a live context: the script thread creates it before the first run
            // and destroys it only between runs.
            if (_running)
                JS_RequestInterruptCallback(_cx);
        }
        // Releases _jobsMutex while waiting, which the script thread needs to see _stopping and to
        // set _stopped.
        _jobsChanged.wait_for(lock, kInterruptRepeat);
    }
}

// Sets the engine up, then serves jobs until shutdown. A failed start does not end the thread: the
// loop goes on and answers each job with _startError.
void ScriptEngine::runScriptThread() {
    if (!JS_Init()) {
        _startError = "the script engine failed to initialise";
    } else if (!(_cx = JS_NewContext(static_cast<uint32_t>(_memoryLimit)))) {
        _startError = "the script engine could not create its context";
    } else {
        JS_SetNativeStackQuota(_cx, kScriptStackQuota);
        // Has to succeed before the first global object is created, since the built-ins depend on
        // it.
        if (!JS::InitSelfHostedCode(_cx)) {
            _startError = "the script engine failed to initialise its built-ins";
        } else {
            _jobQueue = std::make_unique<ScriptJobQueue>(_cx);
            JS::SetJobQueue(_cx, _jobQueue.get());
            JS_SetGCParameter(_cx, JSGC_MAX_BYTES, static_cast<uint32_t>(_memoryLimit));
            JS_AddInterruptCallback(_cx, &ScriptEngine::interruptCallback);
        }
    }

    for (;;) {
        Job job;
        {
            std::unique_lock lock(_jobsMutex);
            _jobsChanged.wait(lock, [this] { return !_jobs.empty() || _stopping; });
            // Stopping comes before waiting jobs. The clean-up happens on this thread because the
            // context belongs to it.
            if (_stopping) {
                _jobQueue.reset(); // its roots go before the context
                if (_cx)
                    JS_DestroyContext(_cx);
                _cx = nullptr;
                JS_ShutDown();
                _stopped = true;
                _jobsChanged.notify_all();
                return;
            }
            // The job is moved out so that the lock is free during the evaluation and evaluate()
            // can queue more.
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        if (!_startError.empty()) {
            poster().error(job.call, _startError);
            continue;
        }
        std::string output;
        // output holds the JSON text on success and the error text on failure.
        if (evaluateOne(job, output))
            poster().result(job.call, Poster::encodeText(output));
        else
            poster().error(job.call, output);
        // Comes after the answer, so the caller does not wait for the collection, and after
        // evaluateOne() has returned, when its roots no longer hold the script's global.
        releaseMemory();
    }
}

void ScriptEngine::releaseMemory() {
    // Selects all zones; the collection below covers only zones that have been prepared.
    JS::PrepareForFullGC(_cx);
    JS::NonIncrementalGC(_cx, JS::GCOptions::Shrink, JS::GCReason::API);
    // Freed memory that stayed with the allocator would still count as resident in the next run's
    // starting size.
    malloc_trim(0);
}

std::string ScriptEngine::outOfMemoryText() const {
    return "script ran out of memory (limit " + std::to_string(_memoryLimit >> 20) + " MiB)";
}

void ScriptEngine::arm() {
    // Read before locking, so the watchdog is not held up by the file access.
    const size_t resident = residentBytes();
    {
        std::lock_guard lock(_watchMutex);
        // The flags are reset in the same locked section that sets _running, so the watchdog
        // cannot apply an old verdict to the new run.
        _timedOut = false;
        _outOfMemory = false;
        _residentAtStart = resident;
        _running = true;
        // If a run ends and the next starts before the watchdog wakes, _running looks unchanged;
        // the new number tells it to pick up the new deadline.
        ++_generation;
        _deadline = std::chrono::steady_clock::now() + _limit;
    }
    _watchChanged.notify_one();
}

void ScriptEngine::disarm() {
    {
        std::lock_guard lock(_watchMutex);
        // The watchdog requests interrupts only while holding this lock, so once it is released no
        // further request is made for the finished run.
        _running = false;
    }
    _watchChanged.notify_one();
}

void ScriptEngine::watch() {
    std::unique_lock lock(_watchMutex);
    for (;;) {
        _watchChanged.wait(lock, [this] { return _running; });
        const uint64_t generation = _generation;
        const auto deadline = _deadline;
        auto nextCheck = std::chrono::steady_clock::now() + kMemoryCheck;
        // Gives false when the time is up and the same run is still going, which leads to a check;
        // true when that run has ended.
        while (!_watchChanged.wait_until(lock, std::min(deadline, nextCheck),
                                         [&] { return !_running || _generation != generation; })) {
            const auto now = std::chrono::steady_clock::now();
            if (!_timedOut && !_outOfMemory) {
                const size_t resident = residentBytes();
                // The first test keeps the unsigned subtraction from wrapping when the process has
                // shrunk. With 200 MiB at the start and a limit of 1024 MiB, the flag is set above
                // 1224 MiB. Memory is tested first, so it is the reason given when both limits are
                // passed.
                if (resident > _residentAtStart && resident - _residentAtStart > _memoryLimit)
                    _outOfMemory = true;
                else if (now >= deadline)
                    _timedOut = true;
            }
            // Over a limit: stop the script, and keep asking until the evaluation has returned.
            if (_timedOut || _outOfMemory) {
                JS_RequestInterruptCallback(_cx);
                nextCheck = now + kInterruptRepeat;
            } else {
                nextCheck = now + kMemoryCheck;
            }
        }
    }
}

// Returns true with the JSON text in output, or false with an error text. The time and memory
// limits cover every step, including the getters, toJSON and promise jobs of the script.
bool ScriptEngine::evaluateOne(const Job &job, std::string &output) {
    JSContext *cx = _cx;
    arm();
    // However the run ends, nothing it queued is left for the next one.
    struct Disarm {
        ScriptEngine *engine;
        // Declared before the roots and the realm, so it is destroyed after them, on every return
        // path.
        ~Disarm() {
            engine->_jobQueue->clear();
            engine->disarm();
        }
    } disarmOnExit{this};

    // The text of the pending exception, or of the interruption when there is none.
    auto failure = [&](const std::string &context) {
        std::string text;
        // The limits are looked at before the exception, because an interruption leaves none to
        // describe. A pending one is cleared, as the next run uses the same context.
        if (_outOfMemory || JS_IsThrowingOutOfMemory(cx)) {
            JS_ClearPendingException(cx);
            text = outOfMemoryText();
        } else if (_timedOut) {
            text = "script timed out after " + std::to_string(_limit.count()) + " ms";
        } else if (!JS_IsExceptionPending(cx)) {
            // Neither a limit nor an exception: the remaining reason for an interruption is the
            // shutdown.
            text = "script was terminated";
        } else {
            JS::ExceptionStack stack(cx);
            JS::ErrorReportBuilder report(cx);
            // Stealing also clears the pending exception. Building the report may call the
            // script's own toString, which can fail in turn; then a fixed text is used.
            if (!JS::StealPendingExceptionStack(cx, &stack)
                || !report.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
                JS_ClearPendingException(cx);
                text = "unknown script error";
            } else {
                if (report.toStringResult())
                    text = report.toStringResult().c_str();
                if (text.empty() && report.report() && report.report()->message())
                    text = report.report()->message().c_str();
                if (text.empty())
                    text = "unknown script error";
                if (report.report() && report.report()->lineno > 0)
                    text += " at line " + std::to_string(report.report()->lineno);
            }
        }
        // A context goes in front, as in "the configuration is not valid JSON: ...". The result is
        // always false, so callers can return the call itself.
        output = context.empty() ? text : context + ": " + text;
        return false;
    };

    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global)
        return failure("cannot create the script's global object");
    JSAutoRealm realm(cx, global);

    JS::CompileOptions compile(cx);
    compile.setFileAndLine("script", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue ignored(cx);
    // Borrowed means the engine does not take over the buffer, so job.script has to stay unchanged
    // during the evaluation. A syntax error and a throw at the top level both end here.
    if (!source.init(cx, job.script.data(), job.script.size(), JS::SourceOwnership::Borrowed)
        || !JS::Evaluate(cx, compile, source, &ignored))
        return failure({});

    // main may be a function declaration, var, let or const: look it up by name in the global scope.
    static const char lookup[] = "typeof main === 'function' ? main : undefined";
    JS::CompileOptions lookupOptions(cx);
    lookupOptions.setFileAndLine("lookup", 1);
    JS::SourceText<mozilla::Utf8Unit> lookupSource;
    JS::RootedValue main(cx);
    if (!lookupSource.init(cx, lookup, sizeof lookup - 1, JS::SourceOwnership::Borrowed)
        || !JS::Evaluate(cx, lookupOptions, lookupSource, &main))
        return failure({});
    if (main.isUndefined()) {
        output = "script does not define a function main";
        return false;
    }

    JS::RootedString configText(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(job.config.data(), job.config.size())));
    JS::RootedValue config(cx);
    if (!configText || !JS_ParseJSON(cx, configText, &config))
        return failure("the configuration is not valid JSON");

    JS::RootedValueArray<1> args(cx);
    args[0].set(config);
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, main, args, &result))
        return failure({});

    // null fails this test as well, like numbers, strings and a main that returns nothing.
    if (!result.isObject()) {
        output = kNotAConfiguration;
        return false;
    }
    JS::RootedObject object(cx, &result.toObject());
    // Needs its own test: a promise is an object and would otherwise be written as {}, which looks
    // like an empty configuration.
    if (JS::IsPromiseObject(object)) {
        output = std::string(kNotAConfiguration) + ": main returned a promise; async functions are not supported";
        return false;
    }
    bool isArray = false;
    // Looks through proxies and can therefore fail. Arrays and functions count as objects above,
    // so they are turned away separately.
    if (!JS::IsArrayObject(cx, object, &isArray))
        return failure({});
    if (isArray || JS::IsCallable(object)) {
        output = kNotAConfiguration;
        return false;
    }

    Utf8Collector json;
    // Written before the promise jobs run, so their later changes to the object do not reach the
    // result. Getters and toJSON run here and may throw, and a cyclic object fails.
    if (!JS_Stringify(cx, &result, nullptr, JS::NullHandleValue, &collectJson, &json))
        return failure("the returned configuration cannot be written as JSON");
    // Promise jobs the script started run now, under the same time limit, so none is left behind.
    _jobQueue->runJobs(cx);
    // runJobs() returns nothing, so the flags tell whether it was cut short; the JSON already
    // collected is then discarded.
    if (_timedOut || _outOfMemory)
        return failure({});
    output = json.finish();
    if (output.empty()) { // toJSON gave undefined
        output = kNotAConfiguration;
        return false;
    }
    return true;
}

} // namespace ostrel::native
