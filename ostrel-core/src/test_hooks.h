#pragma once

#include <QSet>
#include <QString>

// Failure modes for the client's lifecycle tests and the core's own, read once from the environment at start.
// None is active unless its variable is set.
struct TestHooks {
    bool neverConnect = false;      // OSTREL_CORE_TEST_NEVER_CONNECT=1
    bool ignoreSigterm = false;     // OSTREL_CORE_TEST_IGNORE_SIGTERM=1
    int exitAfterMs = -1;           // OSTREL_CORE_TEST_EXIT_AFTER_MS=<ms>, exit code 3
    int slowAnswerMs = 0;           // OSTREL_CORE_TEST_SLOW_MS=<ms>, delay before every answer
    QSet<QString> slowMethods;      // OSTREL_CORE_TEST_SLOW_METHODS=a,b: only these are slowed
    bool copyRelay = false;         // OSTREL_CORE_TEST_COPY_RELAY=1: relays copy as when no pipe is left
    int udpIdleMs = 0;              // OSTREL_CORE_TEST_UDP_IDLE_MS=<ms>: UDP flows end after this idle time
    int downloadDeadlineMs = 0;     // OSTREL_CORE_TEST_DOWNLOAD_DEADLINE_MS=<ms>: every download's overall deadline
    int dialTimeoutMs = 0;          // OSTREL_CORE_TEST_DIAL_TIMEOUT_MS=<ms>: the data plane's dial limit
    int failedReturns = 0;          // OSTREL_CORE_TEST_FAILED_RETURNS=<n>: the first n tries of a worker to
                                    // wait on a port again after an out-of-descriptors pause fail

    static TestHooks fromEnvironment();
    int answerDelayFor(const QString &method) const;
};
