/*
 * Runs delay tests on proxies and hands the results to the registry, either on request through
 * test() or periodically for groups and providers. configure() arms timers that call checkGroup()
 * and checkProvider(); both pass their member names to testMembers(), which queues one closure per
 * name. startQueued() starts these while fewer than kParallelChecks are running, and each finished
 * test frees its slot and pulls the next one from the queue. A direct call of test() bypasses the
 * queue and its count and emits no delay signal.
 */
#include "health_checker.h"

#include "core_log.h"
#include "delay_probe.h"

#include <QPointer>
#include <QUrl>

HealthChecker::HealthChecker(ProxyRegistry *registry, std::function<DialOptions()> dialOptions,
                             std::function<QString()> userAgent, std::function<bool()> unifiedDelay, QObject *parent)
    : QObject(parent), _registry(registry), _dialOptions(std::move(dialOptions)), _userAgent(std::move(userAgent)),
      _unifiedDelay(std::move(unifiedDelay)) {}

void HealthChecker::configure(const std::vector<ProviderCheck> &providers) {
    // First runs already posted by an earlier configure() hold the old number and do nothing when
    // they fire.
    ++_generation;
    // Tests that are already running are not stopped. Their callbacks still lower _checking, so
    // that count must not be reset here.
    _timers.clear();
    _queued.clear();  // checks of the previous configuration that had not started
    for (const GroupDef &g : _registry->groups()) {
        if (g.kind != GroupKind::UrlTest && g.kind != GroupKind::Fallback && g.kind != GroupKind::LoadBalance)
            continue;
        const QString name = g.name;
        // The zero delay lets configure() return before the first test starts. The name is
        // captured, not the group, which is looked up again when the check runs.
        QTimer::singleShot(0, this, [this, name, generation = _generation] {
            if (generation == _generation)
                checkGroup(name);
        });
        if (g.intervalS > 0) {
            auto timer = std::make_unique<QTimer>();
            connect(timer.get(), &QTimer::timeout, this, [this, name] { checkGroup(name); });
            // The product is taken in 64 bits and capped: 3,000,000 s would be 3,000,000,000 ms,
            // more than an int holds.
            timer->start(int(qMin<qint64>(qint64(g.intervalS) * 1000, std::numeric_limits<int>::max())));
            _timers.push_back(std::move(timer));
        }
    }
    for (const ProviderCheck &check : providers) {
        QTimer::singleShot(0, this, [this, check, generation = _generation] {
            if (generation == _generation)
                checkProvider(check);
        });
        if (check.intervalS > 0) {
            auto timer = std::make_unique<QTimer>();
            connect(timer.get(), &QTimer::timeout, this, [this, check] { checkProvider(check); });
            timer->start(int(qMin<qint64>(qint64(check.intervalS) * 1000, std::numeric_limits<int>::max())));
            _timers.push_back(std::move(timer));
        }
    }
}

void HealthChecker::checkGroup(const QString &name) {
    const GroupDef *g = _registry->group(name);
    if (!g)
        return;
    QPointer<HealthChecker> self(this);
    testMembers(_registry->members(*g), _registry->testUrl(*g), g->timeoutMs, g->expectedStatus, [self, name] {
        if (!self)
            return;
        // The group is looked up again because the tests took time and the pointer from the start
        // may no longer hold.
        if (const GroupDef *group = self->_registry->group(name))
            self->_registry->refreshComputed(*group);
    });
}

void HealthChecker::checkProvider(const ProviderCheck &check) {
    const QString url = check.url.trimmed().isEmpty() ? _registry->defaultTestUrl() : check.url;
    QPointer<HealthChecker> self(this);
    testMembers(_registry->providerProxyNames(check.provider), url, check.timeoutMs, check.expectedStatus, [self] {
        if (!self)
            return;
        // Any group may contain proxies of this provider, so all of them are recomputed.
        for (const GroupDef &g : self->_registry->groups())
            self->_registry->refreshComputed(g);
    });
}

void HealthChecker::testMembers(const QStringList &names, const QString &url, int timeoutMs, const QString &expected,
                                std::function<void()> after) {
    // With no members no result would ever count down to zero, so the final step runs at once.
    if (names.isEmpty())
        return after();
    // Shared by all closures of this batch: with three names it starts at 3, and the third result
    // to arrive runs after().
    auto remaining = std::make_shared<int>(int(names.size()));
    QPointer<HealthChecker> self(this);
    for (const QString &name : names) {
        _queued.push_back([self, name, url, timeoutMs, expected, remaining, after] {
            self->test(name, url, timeoutMs, expected, [self, name, url, remaining, after](int value) {
                if (!self)
                    return;
                // The slot is given back before startQueued() below, which would otherwise still
                // see the limit reached.
                --self->_checking;
                Q_EMIT self->delay({{"name", toStd(name)}, {"url", toStd(url)}, {"value", value}});
                if (--*remaining == 0)
                    after();
                self->startQueued();
            });
        });
    }
    startQueued();
}

void HealthChecker::startQueued() {
    // Tests that end at once (a proxy that cannot be dialled) come back here: the loop below
    // goes on with the next one instead.
    if (_starting)
        return;
    _starting = true;
    while (_checking < kParallelChecks && !_queued.empty()) {
        // Moved out and popped before the call, because the test may end inside it and change the
        // queue.
        const std::function<void()> start = std::move(_queued.front());
        _queued.pop_front();
        // Counted before the start, since a test that ends at once lowers the count within
        // start().
        ++_checking;
        start();
    }
    _starting = false;
}

void HealthChecker::test(const QString &name, const QString &rawUrl, int timeoutMs, const QString &expectedStatus,
                         std::function<void(int)> done) {
    const QString url = rawUrl.trimmed().isEmpty() ? _registry->defaultTestUrl() : rawUrl.trimmed();
    QPointer<HealthChecker> self(this);
    // Each outcome goes through this closure, so failures are recorded as -1 just like measured
    // delays. done is called even if the checker is gone by then.
    auto record = [self, name, url, done = std::move(done)](int value) {
        if (self) {
            self->_registry->recordDelay(name, url, value);
            self->_registry->refreshAfterDelay(name, url);
        }
        done(value);
    };
    if (!_registry->exists(name)) {
        coreLog().warning(QStringLiteral("delay test: proxy %1 not found").arg(name));
        return record(-1);
    }
    ConnMetadata md;
    md.host = QUrl(url).host();
    const Resolution resolution = _registry->resolve(name, md);
    if (resolution.kind == Resolution::Reject || resolution.kind == Resolution::RejectDrop)
        return record(-1);
    if (resolution.kind == Resolution::Fail) {
        coreLog().debug(QStringLiteral("delay test of %1: %2").arg(name, resolution.error));
        return record(-1);
    }
    // The options, user agent and delay mode are fetched for each test, so it uses the values
    // current at its start.
    auto *probe = new DelayProbe(resolution.hops, QUrl(url), timeoutMs, _dialOptions(), expectedStatus, _userAgent(),
                                 _unifiedDelay(), this);
    // Connected before start(), so a result that comes during the start is not lost.
    connect(probe, &DelayProbe::finished, this, [name, record](int value, const QString &error) {
        if (!error.isEmpty())
            coreLog().debug(QStringLiteral("delay test of %1 failed: %2").arg(name, error));
        record(value);
    });
    probe->start();
}
