#pragma once

// The proxies page's action: reads the groups back from the core, switches the selected proxy of
// a group (and rolls the switch back when the core refuses it), keeps the current profile's
// selections, open group and unfolded groups, updates and side-loads external providers, and runs
// delay tests through one pool of 16 slots with de-duplication, pending marks and cancellation.

#include "common/debouncer.h"
#include "common/ordered_set.h"
#include "common/task_pool.h"
#include "models/core_messages.h"
#include "models/dravo_config.h"
#include "models/runtime.h"
#include "providers/cells.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class ProxiesAction : public Action {
public:
    // Delay requests in flight at most, over all test runs together.
    static constexpr int delayTestSlots = 16;

    ProxiesAction();

    // Cancels the running delay tests whenever the core leaves the connected status.
    void build() override;

    // Reads the groups from the core into groupsProvider; while the core answers no groups, up to
    // three attempts 200 ms apart.
    QCoro::Task<> updateGroups();
    // updateGroups after 600 ms of quiet.
    void updateGroupsDebounce();

    // Stores the selection, tells the core, resets connections and asks for a public-IP check. A
    // refusal or failure of the core restores the selection from before (before the burst, for a
    // debounced change) and shows an error notice; it never reaches the caller.
    QCoro::Task<> changeProxy(QString groupName, QString proxyName);
    // Stores the selection at once; the last pick of a burst in one group reaches the core after
    // 600 ms of quiet in that group.
    void changeProxyDebounce(const QString &groupName, const QString &proxyName);
    // The open group of the current profile; the same name writes nothing.
    void updateCurrentGroupName(const QString &groupName);
    // The unfolded groups of the current profile.
    void updateCurrentUnfoldSet(const OrderedSet<QString> &unfoldSet);

    // Asks the core to update the provider; the core's error text, or "" once the fresh provider
    // is in providersProvider. The provider shows as updating meanwhile.
    QCoro::Task<QString> updateProvider(ExternalProvider provider);
    // Hands provider content to the core, which keeps it below the profile's provider folder.
    QCoro::Task<QString> sideLoadExternalProvider(ExternalProvider provider, QString content);

    // Tests the proxies each entry leads to, then bumps the sort counter.
    QCoro::Task<> delayTest(QList<Proxy> proxies, std::optional<QString> testUrl = std::nullopt);
    // Tests the proxy one entry leads to, without the sort bump.
    QCoro::Task<> proxyDelayTest(Proxy proxy, std::optional<QString> testUrl = std::nullopt);
    void setDelay(const Delay &delay);
    // Cancels every running test run: waiting requests send nothing, late answers are dropped and
    // no key stays pending.
    void cancelDelayTests();

    const TaskPool &delayTestPool() const { return _delayTestPool; }

private:
    // One test run.
    struct DelayTestJob {
        OrderedSet<QString> keys; // delay keys the run still holds pending
        bool cancelled = false;
    };
    // One request of a run.
    struct DelayTestTarget {
        QString proxyName;
        QString url;
        QString key;
    };

    // The current profile's stored selection of the group; "" without one.
    QString _currentSelectedName(const QString &groupName) const;
    // Stores the selection in the current profile; the same selection writes nothing.
    void _updateCurrentSelectedMap(const QString &groupName, const QString &proxyName);
    QList<DelayTestTarget> _resolveDelayTestTargets(const QList<Proxy> &proxies,
                                                    const std::optional<QString> &testUrl) const;
    QCoro::Task<> _runDelayTests(QList<Proxy> proxies, std::optional<QString> testUrl);
    QCoro::Task<> _runDelayTest(std::shared_ptr<DelayTestJob> job, DelayTestTarget target);
    QCoro::Task<QList<Group>> _fetchGroups();
    QCoro::Task<QString> _updateProvider(ExternalProvider provider, std::optional<QString> content);

    TaskPool _delayTestPool{delayTestSlots};
    QList<std::shared_ptr<DelayTestJob>> _delayTestJobs;
    // Group name to the selection before the first of a burst of debounced changes.
    QMap<QString, QString> _rollbackMap;
    // One timer per group.
    Debouncer<QString> _changeProxyDebouncer;
    quint64 _updateGroupsRequest = 0;
    QMap<QString, quint64> _changeProxyRequests; // per group: the latest change
};

extern const Cell<std::monostate, ProxiesAction> proxiesActionProvider;
