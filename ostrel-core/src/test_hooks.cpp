/*
 * Turns environment variables into a plain set of test switches, and works out from two of them
 * how long an answer to a given method is held back.
 */
#include "test_hooks.h"

#include <QtGlobal>

namespace {

// The fallback covers both an unset variable and one that is not a number: "abc" gives the
// fallback, "0" gives 0.
int intFromEnv(const char *name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

TestHooks TestHooks::fromEnvironment() {
    TestHooks hooks;
    hooks.neverConnect = intFromEnv("OSTREL_CORE_TEST_NEVER_CONNECT", 0) != 0;
    hooks.ignoreSigterm = intFromEnv("OSTREL_CORE_TEST_IGNORE_SIGTERM", 0) != 0;
    // Not clamped like the durations below, so that -1 stays distinct from 0.
    hooks.exitAfterMs = intFromEnv("OSTREL_CORE_TEST_EXIT_AFTER_MS", -1);
    hooks.slowAnswerMs = qMax(0, intFromEnv("OSTREL_CORE_TEST_SLOW_MS", 0));
    hooks.copyRelay = intFromEnv("OSTREL_CORE_TEST_COPY_RELAY", 0) != 0;
    hooks.udpIdleMs = qMax(0, intFromEnv("OSTREL_CORE_TEST_UDP_IDLE_MS", 0));
    hooks.downloadDeadlineMs = qMax(0, intFromEnv("OSTREL_CORE_TEST_DOWNLOAD_DEADLINE_MS", 0));
    hooks.dialTimeoutMs = qMax(0, intFromEnv("OSTREL_CORE_TEST_DIAL_TIMEOUT_MS", 0));
    hooks.failedReturns = qMax(0, intFromEnv("OSTREL_CORE_TEST_FAILED_RETURNS", 0));
    const QString methods = qEnvironmentVariable("OSTREL_CORE_TEST_SLOW_METHODS");
    for (const QString &m : methods.split(QLatin1Char(','), Qt::SkipEmptyParts))
        hooks.slowMethods.insert(m.trimmed());
    return hooks;
}

int TestHooks::answerDelayFor(const QString &method) const {
    if (slowAnswerMs <= 0)
        return 0;
    // An empty set slows every method; with "a,b" set, "c" gets no delay.
    if (!slowMethods.isEmpty() && !slowMethods.contains(method))
        return 0;
    return slowAnswerMs;
}
