// Evaluation of users' override scripts with SpiderMonkey.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct JSContext;

namespace ostrel::native {

class ScriptJobQueue;

// One script thread owns the engine's context and runs the evaluations in order; each evaluation
// gets a fresh global, and a full collection after it hands the run's memory back. A watchdog
// thread interrupts a script that runs longer than the time limit (10 s; OSTREL_SCRIPT_TIME_LIMIT_MS,
// read once at start, sets another in milliseconds) or makes the process grow by more than the
// memory limit (1 GiB; OSTREL_SCRIPT_MEMORY_LIMIT_MB, read once at start, sets a lower one). The
// engine's own heap has the same limit, so an allocation past it fails inside the script; the
// watchdog covers what the engine keeps outside its heap (array elements, buffers).
class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine();

    // Runs the script's main with the configuration parsed from configJson and posts the JSON text
    // of the configuration it returns, or the error as a text.
    void evaluate(uint64_t call, std::string script, std::string configJson);

    // At process exit: ends a running script, then destroys the context and shuts the engine down on
    // the script thread (the engine's own exit-time clean-up fails while a context is alive).
    void shutdown();

    static bool interruptCallback(JSContext *cx);
    // The script thread's body.
    void runScriptThread();

private:
    struct Job {
        uint64_t call;
        std::string script;
        std::string config;
    };

    void watch();
    bool evaluateOne(const Job &job, std::string &output);
    void arm();
    void disarm();
    // Collects everything the finished run left and returns freed memory to the system.
    void releaseMemory();
    std::string outOfMemoryText() const;

    std::chrono::milliseconds _limit{10000};
    size_t _memoryLimit = size_t(1) << 30;
    JSContext *_cx = nullptr;
    std::unique_ptr<ScriptJobQueue> _jobQueue; // the running script's promise jobs, on the script thread
    bool _threadStarted = false;
    std::string _startError; // set by the script thread when the engine cannot start

    std::mutex _jobsMutex;
    std::condition_variable _jobsChanged;
    std::deque<Job> _jobs;
    bool _stopping = false;
    bool _stopped = false;
    std::atomic<bool> _shuttingDown{false};

    std::mutex _watchMutex;
    std::condition_variable _watchChanged;
    bool _running = false;
    uint64_t _generation = 0;
    std::chrono::steady_clock::time_point _deadline;
    size_t _residentAtStart = 0;
    std::atomic<bool> _timedOut{false};
    std::atomic<bool> _outOfMemory{false};

    std::thread _watchdog;
};

} // namespace ostrel::native
