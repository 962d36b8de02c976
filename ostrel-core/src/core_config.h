#pragma once

#include "core_log.h"
#include "dns/dns_config.h"
#include "json_util.h"
#include "rule_matcher.h"

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

// One proxy of the configuration or of a proxy provider.
struct ProxyDef {
    QString name;
    QString type;  // the configuration text, lower case: "http", "socks5", "ss", ...
    QString server;
    int port = 0;
    QString username;
    QString password;
    bool tls = false;
    QString sni;
    bool skipCertVerify = false;
    QString provider;  // the proxy provider it came from, empty for the configuration's own

    // Only plain HTTP and SOCKS5 upstreams are dialled here; the rest are listed and selectable.
    bool dialable() const { return (type == QLatin1String("http") || type == QLatin1String("socks5")) && !tls; }
    // The type as getProxies reports it ("Http", "Socks5", "Shadowsocks", ...).
    QString typeText() const;
};

enum class GroupKind { Select, UrlTest, Fallback, LoadBalance, Relay };

struct GroupDef {
    QString name;
    GroupKind kind = GroupKind::Select;
    QStringList proxies;
    QStringList use;
    QString url;
    int intervalS = 0;
    int timeoutMs = 5000;
    int toleranceMs = 0;
    int maxFailedTimes = 5;
    bool lazy = true;
    QString filter;
    QString excludeFilter;
    QStringList excludeType;
    QString expectedStatus;
    bool includeAll = false;
    bool includeAllProxies = false;
    bool includeAllProviders = false;
    bool hidden = false;
    QString icon;
    QString strategy;  // load-balance: consistent-hashing, round-robin, sticky-sessions

    QString typeText() const;      // "Selector", "URLTest", "Fallback", "LoadBalance", "Relay"
    bool computedSelection() const { return kind == GroupKind::UrlTest || kind == GroupKind::Fallback; }
};

struct HealthCheckDef {
    bool enable = false;
    QString url;
    int intervalS = 0;
    int timeoutMs = 5000;
    bool lazy = true;
    QString expectedStatus;
};

struct ProviderDef {
    QString name;
    QString vehicle;   // "http", "file", "inline"
    QString url;
    QString path;      // as configured; confined when used
    int intervalS = 0;
    Json payload;      // inline content
    Json header;       // extra request headers of an http provider
    // proxy providers
    QString filter;
    QString excludeFilter;
    QStringList excludeType;
    HealthCheckDef healthCheck;
    // rule providers
    QString behavior;  // "domain", "ipcidr", "classical"
    QString format;    // "yaml", "text"
};

struct Subnet {
    QHostAddress address;
    int prefix = 0;
    bool contains(const QHostAddress &ip) const;
};

struct CoreConfig {
    // inbound
    int mixedPort = 0;
    int port = 0;
    int socksPort = 0;
    int redirPort = 0;
    int tproxyPort = 0;
    bool allowLan = false;
    QString bindAddress = QStringLiteral("*");
    QList<QPair<QString, QString>> authentication;
    QList<Subnet> skipAuthPrefixes;
    QList<Subnet> lanAllowedIps;
    QList<Subnet> lanDisallowedIps;
    // behaviour
    QString mode = QStringLiteral("rule");
    CoreLogLevel logLevel = CoreLogLevel::Info;
    bool ipv6 = false;
    bool unifiedDelay = false;
    bool tcpConcurrent = false;
    QString findProcessMode;
    QString externalController;
    bool tunEnable = false;
    QMap<QString, QList<QHostAddress>> hosts;
    DnsConfig dns;
    QString globalUa;
    Json geoxUrl = Json::object();
    bool geoAutoUpdate = false;
    int geoUpdateIntervalH = 24;
    // routing
    std::vector<ProxyDef> proxies;
    std::vector<GroupDef> groups;
    std::vector<ProviderDef> proxyProviders;
    std::vector<ProviderDef> ruleProviders;
    std::vector<CompiledRule> rules;
    std::vector<std::pair<QString, std::vector<CompiledRule>>> subRules;
    QStringList notes;  // accepted settings this core cannot act on, logged when applied
};

namespace ConfigParser {
// Reads and checks a whole configuration map; the first problem is thrown as ConfigError.
// Profiles are checked on worker threads: parsing (rule compiling included) touches no engine
// state and no log.
CoreConfig parse(const Json &root);
// Reads one proxy entry (also used for provider content).
ProxyDef parseProxy(const Json &entry, const QString &where);
// Reads "1.2.3.0/24" or a single address.
bool parseSubnet(const QString &text, Subnet &out);
// Reads the inbound and behaviour keys of UpdateParams into an existing configuration.
void applyRuntimeKeys(const Json &params, CoreConfig &config);
bool isKnownProxyType(const QString &type);
} // namespace ConfigParser
