/*
 * Stands in for the core behind CoreHandler, so tests can script its answers and read back what
 * was asked of it. Most overrides append a text entry to calls as they start, before they wait or
 * fail, so a call that is still held is already visible. A gate holds its method until the test
 * completes the future, while an unset gate lets it run straight through. Failures become
 * exceptions in the returned task or future, and the caller meets them when it awaits. Set fields
 * before the step that reads them; several are read only after a gate has opened.
 */
#pragma once

// A core controller for the action tests: records every call in order, answers from fields the
// test sets, and can hold the setup request, the listener switch and the lifecycle commands open.

#include "models/core_messages.h"
#include "models/runtime.h"
#include "providers/core_handler.h"

#include <QStringList>

class FakeCoreHandler : public CoreHandler {
public:
    QStringList calls;
    // The group Pick and its member Up match what getProxiesGroups answers below, so a test that
    // changes one should keep the other in step.
    Json config = Json::parse(R"({"proxies": [{"name": "Up", "type": "http", "server": "127.0.0.1", "port": 1}],
                                  "proxy-groups": [{"name": "Pick", "type": "select", "proxies": ["Up", "DIRECT"]}],
                                  "rules": ["MATCH,Pick"]})");
    // Thrown by getConfig as an AppException; the call is recorded first, so a failed read still
    // counts.
    std::optional<QString> configFailure;
    QString setupAnswer;
    QString updateAnswer;
    std::optional<SharedFuture<void>> setupGate;
    std::optional<SharedFuture<void>> listenerGate;
    // When set, configuration checks wait for it; checks counts them.
    std::optional<SharedFuture<void>> checkGate;
    int checks = 0;
    std::optional<QString> listenerFailure;
    bool initialised = false;
    std::optional<QString> lifecycleFailure;
    // Lifecycle commands answer at once with this outcome unless held.
    CoreLifecycleOutcome lifecycleOutcome = CoreLifecycleOutcome::applied;
    bool holdLifecycle = false;
    // Futures handed out while holdLifecycle is set. They share their state with the caller's
    // copy, so completing or failing an entry here releases that caller.
    QList<SharedFuture<CoreLifecycleResult>> heldLifecycle;
    QList<SetupParams> setups;
    QList<UpdateParams> updates;

    // Matches whole entries: after getConfig(7), count("getConfig 7") is 1 and count("getConfig")
    // is 0.
    int count(const QString &call) const { return int(calls.count(call)); }

    QCoro::Task<bool> isInit() override {
        calls << QStringLiteral("isInit");
        co_return initialised;
    }
    QCoro::Task<bool> startListener() override { return listener(QStringLiteral("startListener")); }
    QCoro::Task<bool> stopListener() override { return listener(QStringLiteral("stopListener")); }
    QCoro::Task<Json> getConfig(qint64 profileId) override {
        calls << QStringLiteral("getConfig %1").arg(profileId);
        if (configFailure)
            throw AppException(*configFailure);
        Json answer = config; // returned members would be moved out
        co_return answer;
    }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override {
        calls << QStringLiteral("getExternalProviders");
        co_return {};
    }
    SharedFuture<CoreLifecycleResult> start() override { return lifecycle(QStringLiteral("start")); }
    SharedFuture<CoreLifecycleResult> restart() override { return lifecycle(QStringLiteral("restart")); }
    QCoro::Task<bool> init(int version) override {
        calls << QStringLiteral("init %1").arg(version);
        // From here on isInit answers true, as it would after a real start.
        initialised = true;
        co_return true;
    }
    QCoro::Task<QString> validateConfig(QString) override {
        // Counted before the wait, so a test can see how many checks are in flight. This call adds
        // nothing to calls.
        ++checks;
        if (checkGate) {
            // A copy of the future is awaited, so the test may reset or replace checkGate while
            // this coroutine is suspended.
            SharedFuture<void> gate = *checkGate;
            co_await gate;
        }
        co_return QString();
    }
    // A QCoro task starts when it is called, so alongside() runs up to its first suspension before
    // the gate is awaited. If it fails, the caller hears of it only once setupGate has opened.
    QCoro::Task<QString> setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside) override {
        calls << QStringLiteral("setupConfig");
        setups << params;
        // Both run at once and both settle before the answer.
        std::optional<QCoro::Task<>> other;
        if (alongside)
            other.emplace(alongside());
        std::exception_ptr otherFailure;
        if (setupGate) {
            SharedFuture<void> gate = *setupGate;
            co_await gate;
        }
        if (other) {
            try {
                co_await std::move(*other);
            } catch (...) {
                otherFailure = std::current_exception();
            }
        }
        if (otherFailure)
            std::rethrow_exception(otherFailure);
        // Copied for the reason given in getConfig: a second setup must still find setupAnswer
        // filled.
        QString answer = setupAnswer;
        co_return answer;
    }
    QCoro::Task<QString> updateConfig(UpdateParams params) override {
        calls << QStringLiteral("updateConfig");
        updates << params;
        QString answer = updateAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name) override {
        calls << QStringLiteral("getExternalProvider ") + name;
        co_return ExternalProvider{.name = name, .type = QStringLiteral("Proxy")};
    }
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString>, QString) override {
        calls << QStringLiteral("getProxiesGroups");
        Group group;
        group.name = QStringLiteral("Pick");
        group.now = QStringLiteral("Up");
        co_return QList<Group>{group};
    }
    QCoro::Task<Traffic> getTraffic(bool) override { co_return Traffic{}; }
    QCoro::Task<Traffic> getTotalTraffic(bool) override { co_return Traffic{}; }
    void resetTraffic() override { calls << QStringLiteral("resetTraffic"); }
    void startLog() override { calls << QStringLiteral("startLog"); }
    void stopLog() override { calls << QStringLiteral("stopLog"); }

private:
    // The name is taken by value because a coroutine can outlive its caller's temporary string.
    QCoro::Task<bool> listener(QString name) {
        calls << name;
        if (listenerGate) {
            SharedFuture<void> gate = *listenerGate;
            co_await gate;
        }
        // Read after the gate, so a test can decide on the failure while the switch is held.
        if (listenerFailure)
            throw AppException(*listenerFailure);
        co_return true;
    }
    // A set lifecycleFailure wins over holdLifecycle, and holding wins over lifecycleOutcome. With
    // both a failure and a hold set, the future fails at once and nothing is added to
    // heldLifecycle.
    SharedFuture<CoreLifecycleResult> lifecycle(const QString &name) {
        calls << name;
        SharedFuture<CoreLifecycleResult> future;
        if (lifecycleFailure)
            future.fail(std::make_exception_ptr(AppException(*lifecycleFailure)));
        else if (holdLifecycle)
            heldLifecycle << future;
        else
            future.complete(CoreLifecycleResult{lifecycleOutcome});
        return future;
    }
};
