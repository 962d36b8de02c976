#pragma once

// The application-controlled part of the core configuration: inbound ports, outbound mode,
// logging, the TUN device, the DNS server, geo data sources and static hosts. Keys are the
// core's lower-case hyphenated keys.

#include "enum/enum.h"
#include "models/record.h"

namespace patch_defaults {
// Public resolvers and download sources of the defaults; settings that the user may change.
inline const QString dohPrimary = QStringLiteral("https://doh.pub/dns-query");
inline const QString dohSecondary = QStringLiteral("https://dns.alidns.com/dns-query");
inline const QString plainResolver = QStringLiteral("223.5.5.5");
inline const QString portalHost = QStringLiteral("www.baidu.com");
inline const QString portalResolver = QStringLiteral("114.114.114.114");
inline const QString geoDataBase = QStringLiteral("https://geodata.example.com/releases/latest/download/");
} // namespace patch_defaults

struct FallbackFilter {
    bool geoip = true;
    QString geoipCode = QStringLiteral("CN");
    QList<QString> geosite;
    QList<QString> ipcidr{QStringLiteral("240.0.0.0/4")};
    QList<QString> domain{QStringLiteral("+.google.com"), QStringLiteral("+.facebook.com"),
                          QStringLiteral("+.youtube.com")};

    OSTREL_RECORD(FallbackFilter,
                  OSTREL_FIELD(geoip),
                  OSTREL_FIELD(geoipCode).key("geoip-code"),
                  OSTREL_FIELD(geosite),
                  OSTREL_FIELD(ipcidr),
                  OSTREL_FIELD(domain))
};
OSTREL_RECORD_EXTERN(FallbackFilter);

struct Dns {
    bool enable = true;
    QString listen = QStringLiteral("0.0.0.0:1053");
    bool preferH3 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool ipv6 = false;
    QList<QString> defaultNameserver{patch_defaults::plainResolver};
    DnsMode enhancedMode = DnsMode::fakeIp;
    QString fakeIpRange = QStringLiteral("198.18.0.1/16");
    QList<QString> fakeIpFilter{QStringLiteral("*.lan"), QStringLiteral("localhost.ptlogin2.qq.com")};
    OrderedMap<QString, QString> nameserverPolicy{
        {patch_defaults::portalHost, patch_defaults::portalResolver},
        {QStringLiteral("+.corp.example.com"), QStringLiteral("10.0.0.1")},
        {QStringLiteral("geosite:cn"), patch_defaults::dohPrimary},
    };
    QList<QString> nameserver{patch_defaults::dohPrimary, patch_defaults::dohSecondary};
    QList<QString> fallback{QStringLiteral("tls://8.8.4.4"), QStringLiteral("tls://1.1.1.1")};
    QList<QString> proxyServerNameserver{patch_defaults::dohPrimary};
    FallbackFilter fallbackFilter;

    // The reader inside decodeOrRestoreDefault("dns config"): a damaged object gives the defaults.
    static Dns safeDnsFromJson(const Json &json);

    OSTREL_RECORD(Dns,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(listen),
                  OSTREL_FIELD(preferH3).key("prefer-h3"),
                  OSTREL_FIELD(useHosts).key("use-hosts"),
                  OSTREL_FIELD(useSystemHosts).key("use-system-hosts"),
                  OSTREL_FIELD(respectRules).key("respect-rules"),
                  OSTREL_FIELD(ipv6),
                  OSTREL_FIELD(defaultNameserver).key("default-nameserver"),
                  OSTREL_FIELD(enhancedMode).key("enhanced-mode"),
                  OSTREL_FIELD(fakeIpRange).key("fake-ip-range"),
                  OSTREL_FIELD(fakeIpFilter).key("fake-ip-filter"),
                  OSTREL_FIELD(nameserverPolicy).key("nameserver-policy"),
                  OSTREL_FIELD(nameserver),
                  OSTREL_FIELD(fallback),
                  OSTREL_FIELD(proxyServerNameserver).key("proxy-server-nameserver"),
                  OSTREL_FIELD(fallbackFilter).key("fallback-filter"))
};
OSTREL_RECORD_EXTERN(Dns);

struct Tun {
    bool enable = false;
    QString device = QStringLiteral("Kyv");
    bool autoRoute = false;
    TunStack stack = TunStack::mixed;
    QList<QString> dnsHijack{QStringLiteral("any:53")};
    QList<QString> routeAddress;

    // Absent gives the defaults; otherwise the reader inside decodeOrRestoreDefault("tun config").
    static Tun safeFormJson(const Json &json);

    OSTREL_RECORD(Tun,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(device),
                  OSTREL_FIELD(autoRoute).key("auto-route"),
                  OSTREL_FIELD(stack),
                  OSTREL_FIELD(dnsHijack).key("dns-hijack"),
                  OSTREL_FIELD(routeAddress).key("route-address"))
};
OSTREL_RECORD_EXTERN(Tun);

namespace TunExt {
// The TUN settings the core is given: routes set up by the core, no explicit route list.
Tun getRealTun(const Tun &tun, RouteMode routeMode);
// The public-range list when private ranges are bypassed, the record's own list otherwise.
QList<QString> resolveRouteAddress(const Tun &tun, RouteMode routeMode);
} // namespace TunExt

using GeoResourceUrlMap = OrderedMap<GeoResource, QString>;

namespace GeoResourceUrlMapExt {
// The map keyed by its wire texts ("mmdb", "asn", "geoip", "geosite"), in the map's order.
Json raw(const GeoResourceUrlMap &map);
// Reads a "geox-url" object; "geo-ip" and "geo-site" are accepted too.
GeoResourceUrlMap fromJson(const Json &json);
// The four default download URLs.
const GeoResourceUrlMap &defaults();
} // namespace GeoResourceUrlMapExt

namespace patch_detail {
// "tun" and "dns" must be objects; inside them a damaged value costs only that nested record.
Tun readTun(const Json &json);
Dns readDns(const Json &json);
} // namespace patch_detail

struct PatchDravoConfig {
    int mixedPort = 7890;
    int socksPort = 0;
    int port = 0;
    int redirPort = 0;
    int tproxyPort = 0;
    Mode mode = Mode::rule;
    bool allowLan = true;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    FindProcessMode findProcessMode = FindProcessMode::always;
    InterfaceNameMode interfaceNameMode = InterfaceNameMode::clear;
    QString interfaceName;
    int keepAliveInterval = 30;
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    Tun tun;
    Dns dns;
    GeoResourceUrlMap geoXUrl = GeoResourceUrlMapExt::defaults();
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    std::optional<QString> globalUa;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    OrderedMap<QString, QString> hosts;
    bool geoAutoUpdate = false;
    int geoUpdateInterval = 24;

    // A copy in which only the TUN settings are changed.
    template <typename F>
    PatchDravoConfig copyWithTun(F &&change) const {
        return copyWith([&](PatchDravoConfig &c) { c.tun = c.tun.copyWith(std::forward<F>(change)); });
    }

    OSTREL_RECORD(PatchDravoConfig,
                  OSTREL_FIELD(mixedPort).key("mixed-port"),
                  OSTREL_FIELD(socksPort).key("socks-port"),
                  OSTREL_FIELD(port),
                  OSTREL_FIELD(redirPort).key("redir-port"),
                  OSTREL_FIELD(tproxyPort).key("tproxy-port"),
                  OSTREL_FIELD(mode),
                  OSTREL_FIELD(allowLan).key("allow-lan"),
                  OSTREL_FIELD(logLevel).key("log-level"),
                  OSTREL_FIELD(ipv6),
                  OSTREL_FIELD(findProcessMode).key("find-process-mode").substitute(FindProcessMode::always),
                  OSTREL_FIELD(interfaceNameMode).key("interface-name-mode").substitute(InterfaceNameMode::clear),
                  OSTREL_FIELD(interfaceName).key("interface-name"),
                  OSTREL_FIELD(keepAliveInterval).key("keep-alive-interval"),
                  OSTREL_FIELD(unifiedDelay).key("unified-delay"),
                  OSTREL_FIELD(tcpConcurrent).key("tcp-concurrent"),
                  OSTREL_FIELD(tun).read(&patch_detail::readTun),
                  OSTREL_FIELD(dns).read(&patch_detail::readDns),
                  OSTREL_FIELD(geoXUrl).key("geox-url").read(&GeoResourceUrlMapExt::fromJson).write(
                      &GeoResourceUrlMapExt::raw),
                  OSTREL_FIELD(geodataLoader).key("geodata-loader"),
                  OSTREL_FIELD(globalUa).key("global-ua"),
                  OSTREL_FIELD(externalController).key("external-controller"),
                  OSTREL_FIELD(hosts),
                  OSTREL_FIELD(geoAutoUpdate).key("geo-auto-update"),
                  OSTREL_FIELD(geoUpdateInterval).key("geo-update-interval"))
};
OSTREL_RECORD_EXTERN(PatchDravoConfig);
