#pragma once

#include "conn_metadata.h"
#include "core_config.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// Where a connection goes once its rule target is resolved through the groups.
struct Resolution {
    enum Kind { Direct, Reject, RejectDrop, Chain, Fail };
    Kind kind = Direct;
    std::vector<ProxyDef> hops;  // upstream proxies, first hop first
    QStringList chains;          // proxy actually used first, the rule target last
    QString error;
};

// The proxies and groups as the worker threads resolve a rule target: every definition and the
// member each group uses now, as of one moment. Immutable; the registry makes a new one on every
// change of proxies, selections or delays.
class GroupRoutes {
public:
    Resolution resolve(const QString &target, const ConnMetadata &md) const;

    struct Group {
        const GroupDef *def = nullptr;  // kept alive by `groups`
        QStringList members;
        QString now;        // select, url-test, fallback
        QStringList alive;  // load-balance: members not failed (all when every one failed)
        std::shared_ptr<std::atomic<quint64>> turn;  // round-robin: the registry's, kept across changes
    };
    const ProxyDef *proxy(const QString &name) const;
    const Group *group(const QString &name) const;

private:
    friend class ProxyRegistry;
    std::shared_ptr<const QHash<QString, ProxyDef>> _proxies;
    std::shared_ptr<const std::vector<GroupDef>> _definitions;
    std::unordered_map<QString, Group> _groups;
};

// All proxies and groups of the running configuration and its providers, with the selections,
// the delay history and the resolution of a target name to the hops a connection takes.
class ProxyRegistry {
public:
    static constexpr int historySize = 10;

    void load(const CoreConfig &config);
    void setProviderProxies(const QString &provider, std::vector<ProxyDef> proxies);
    void setDefaultTestUrl(const QString &url) { _defaultTestUrl = url; }
    QString defaultTestUrl() const;

    const ProxyDef *proxy(const QString &name) const;
    const GroupDef *group(const QString &name) const;
    bool exists(const QString &name) const;
    const std::vector<GroupDef> &groups() const { return _groups; }
    QStringList providerProxyNames(const QString &provider) const;
    std::vector<ProxyDef> providerProxies(const QString &provider) const;

    QStringList members(const GroupDef &group) const;
    // The member in use now (empty for load-balance and relay groups).
    QString now(const GroupDef &group) const;
    // The test URL of a group: its own, else the default.
    QString testUrl(const GroupDef &group) const;

    // Empty text on success, else the reason.
    QString changeSelection(const QString &groupName, const QString &proxyName);
    void applySelectedMap(const QMap<QString, QString> &selected);

    void recordDelay(const QString &name, const QString &url, int delay);
    // Last delay measured with url: > 0 a delay, < 0 a failure, 0 never measured.
    int lastDelay(const QString &name, const QString &url) const;
    // Re-picks the current member of a url-test or fallback group after new measurements.
    void refreshComputed(const GroupDef &group);
    // Re-picks in the groups a new measurement of one proxy with url can change.
    void refreshAfterDelay(const QString &name, const QString &url);

    Resolution resolve(const QString &target, const ConnMetadata &md);

    // The groups as the connections resolve them now: made again after each change.
    std::shared_ptr<const GroupRoutes> routes() const;
    // Called after every change that routes() reflects; `now` is false for changes that come
    // from delay measurements, which may be taken in together.
    void setChangeListener(std::function<void(bool now)> listener) { _changed = std::move(listener); }

    // Appends the getProxies answer as JSON text: {"proxies": {name: entry}, "all": [group names]}.
    void writeProxies(QByteArray &out) const;

private:
    struct DelayRecord {
        qint64 time = 0;
        int delay = 0;
    };
    void writeHistory(QByteArray &out, const QString &name) const;
    QByteArray localTimeText(qint64 msecs) const;
    mutable QHash<qint64, int> _zoneOffsets;  // quarter hours since the epoch -> seconds east of UTC
    bool failed(const QString &name, const QString &url) const;
    struct MemberCache {
        QStringList list;
        QSet<QString> set;
    };
    const MemberCache &memberCache(const GroupDef &group) const;
    QStringList computeMembers(const GroupDef &group) const;
    void rebuildIndex();
    void changed(bool now, bool proxies = false);
    QStringList alive(const GroupDef &group) const;

    std::vector<ProxyDef> _proxies;  // configuration proxies, in order
    std::vector<std::pair<QString, std::vector<ProxyDef>>> _providerProxies;
    std::vector<GroupDef> _groups;   // configuration groups in order, GLOBAL last when synthesised
    QHash<QString, const ProxyDef *> _proxyIndex;
    QHash<QString, int> _groupIndex;
    // Members by group name, built on first use after each change of proxies, groups or providers.
    mutable QHash<QString, MemberCache> _members;
    QHash<QString, QString> _selected;  // selector choice or computed-group pin
    QHash<QString, QString> _current;   // url-test: the member picked by the last measurement
    QHash<QString, std::map<QString, std::vector<DelayRecord>>> _delays;  // name -> url -> history
    mutable QHash<QString, std::shared_ptr<std::atomic<quint64>>> _turns;  // round-robin, by group
    std::shared_ptr<std::atomic<quint64>> turn(const QString &group) const;
    QString _defaultTestUrl;
    std::function<void(bool)> _changed;
    mutable std::shared_ptr<const GroupRoutes> _routes;                   // dropped on every change
    mutable std::shared_ptr<const QHash<QString, ProxyDef>> _proxyTable;  // dropped when proxies change
    mutable std::shared_ptr<const std::vector<GroupDef>> _groupTable;
};
