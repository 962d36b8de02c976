#pragma once

#include "conn_metadata.h"
#include "core_config.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <map>
#include <vector>

// Where a connection goes once its rule target is resolved through the groups.
struct Resolution {
    enum Kind { Direct, Reject, RejectDrop, Chain, Fail };
    Kind kind = Direct;
    std::vector<ProxyDef> hops;  // upstream proxies, first hop first
    QStringList chains;          // proxy actually used first, the rule target last
    QString error;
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

    // The getProxies answer: {"proxies": {name: entry}, "all": [group names]}.
    Json proxiesJson() const;

private:
    struct DelayRecord {
        qint64 time = 0;
        int delay = 0;
    };
    Json historyJson(const QString &name) const;
    bool failed(const QString &name, const QString &url) const;
    struct MemberCache {
        QStringList list;
        QSet<QString> set;
    };
    const MemberCache &memberCache(const GroupDef &group) const;
    QStringList computeMembers(const GroupDef &group) const;
    QString pickBalanced(const GroupDef &group, const QStringList &members, const ConnMetadata &md);
    Resolution resolveInner(const QString &target, const ConnMetadata &md, QStringList &visiting);
    void rebuildIndex();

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
    QHash<QString, quint64> _roundRobin;
    QString _defaultTestUrl;
};
