#pragma once

#include "dialer.h"
#include "json_util.h"
#include "proxy_registry.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Delay tests: single tests on request, and the periodic health checks of url-test, fallback and
// load-balance groups and of proxy providers that enable one. Every result is recorded in the
// registry; health-check results are also reported as delay events.
class HealthChecker : public QObject {
    Q_OBJECT

public:
    HealthChecker(ProxyRegistry *registry, std::function<DialOptions()> dialOptions,
                  std::function<QString()> userAgent, std::function<bool()> unifiedDelay, QObject *parent = nullptr);

    struct ProviderCheck {
        QString provider;
        QString url;
        int intervalS = 0;
        int timeoutMs = 5000;
        QString expectedStatus;
    };
    // Re-arms the checks for the groups of the registry and the given providers, and runs each once.
    void configure(const std::vector<ProviderCheck> &providers);
    void checkProvider(const ProviderCheck &check);
    void checkGroup(const QString &name);

    // Tests one proxy or group; done receives the delay (-1 on failure).
    void test(const QString &name, const QString &url, int timeoutMs, const QString &expectedStatus,
              std::function<void(int)> done);

Q_SIGNALS:
    void delay(const Json &data);

private:
    void testMembers(const QStringList &names, const QString &url, int timeoutMs, const QString &expected,
                     std::function<void()> after);
    void startQueued();

    ProxyRegistry *_registry;
    std::function<DialOptions()> _dialOptions;
    std::function<QString()> _userAgent;
    std::function<bool()> _unifiedDelay;
    std::vector<std::unique_ptr<QTimer>> _timers;
    quint64 _generation = 0;
    // Periodic checks run a bounded number of tests at a time: a configuration with thousands of
    // members to check does not open thousands of connections (and timers) at once.
    static constexpr int kParallelChecks = 64;
    std::deque<std::function<void()>> _queued;
    int _checking = 0;
    bool _starting = false;
};
