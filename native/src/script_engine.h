// Evaluation of users' override scripts with SpiderMonkey.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct JSContext;

namespace ostrel::native {

// One script thread owns the engine's context and runs the evaluations in order; each evaluation
// gets a fresh global. A watchdog thread interrupts a script that runs longer than the time limit
// (10 s; OSTREL_SCRIPT_TIME_LIMIT_MS, read once at start, sets another in milliseconds).
class ScriptEngine {
public:
    ScriptEngine();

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

    std::chrono::milliseconds _limit{10000};
    JSContext *_cx = nullptr;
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
    std::atomic<bool> _timedOut{false};

    std::thread _watchdog;
};

} // namespace ostrel::native
