#pragma once

#include "name_lookup.h"
#include "proxy_registry.h"
#include "rule_program.h"
#include "rule_set.h"

#include <QHostAddress>
#include <QMap>
#include <atomic>
#include <memory>
#include <mutex>

class GeoView;

// Settings every routing decision and dial reads.
struct RouteSettings {
    QString mode = QStringLiteral("rule");
    bool preferIpv6 = false;
    int dialTimeoutMs = 10000;
    QMap<QString, QList<QHostAddress>> hosts;  // lower-case names
    QList<quint16> ownPorts;                   // the core's own listeners: a tunnel to them would loop
    QList<QHostAddress> localAddresses;        // of this machine
};

// Everything a connection's routing decision needs, as of one moment: settings, compiled rules,
// rule-provider contents, geo data, proxies and groups with their current picks, and the name
// services. Immutable: the control side makes a new one on every change (sharing the parts that
// did not change) and the workers read it without locks.
class RouteSnapshot final : public RuleEnv {
public:
    quint64 version = 0;
    std::shared_ptr<const RouteSettings> settings = std::make_shared<RouteSettings>();
    std::shared_ptr<const RuleProgram> rules;
    std::shared_ptr<const RuleSets> ruleSets;
    std::shared_ptr<const GeoView> geoView;
    std::shared_ptr<const GroupRoutes> groups;
    std::shared_ptr<NameLookup> lookup;
    DestinationRewrite rewrite;

    MatchResult matchRuleSet(const QString &name, const ConnMetadata &md) const override;
    const GeoView *geo() const override { return geoView.get(); }
};

// Where the control side publishes snapshots. Readers keep the one they have until the version
// moves on, so a decision takes no lock unless something changed since the last one.
class SnapshotSlot {
public:
    void publish(std::shared_ptr<const RouteSnapshot> snapshot);
    std::shared_ptr<const RouteSnapshot> current() const;
    quint64 version() const { return _version.load(std::memory_order_acquire); }

    // One per thread that routes.
    class Reader {
    public:
        explicit Reader(const SnapshotSlot &slot) : _slot(&slot) {}
        const std::shared_ptr<const RouteSnapshot> &get();

    private:
        const SnapshotSlot *_slot;
        quint64 _seen = 0;
        std::shared_ptr<const RouteSnapshot> _snapshot;
    };

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const RouteSnapshot> _current;
    std::atomic<quint64> _version{0};
};
