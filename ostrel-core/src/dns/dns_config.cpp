/*
 * Turns the dns section of the configuration into a DnsConfig and throws a ConfigError at the
 * first bad value. The small readers share one convention: a missing key and a null both give the
 * default, a value of the wrong type throws. Server entries go through DnsServerSpec::parse, which
 * reports by return value, and readServers turns its reason into an error naming the key. Bad
 * syntax is fatal even with DNS off, while the need for a nameserver and the form of the listen
 * address are checked only when it is on.
 */
#include "dns_config.h"

#include "../core_config.h"
#include "../yaml_json.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Being noreturn, it lets the readers end in a call to it without returning a value.
[[noreturn]] void fail(const QString &message) { throw ConfigError(QStringLiteral("dns: ") + message); }

// The result points into the object and is good only while that object lives unchanged. A key
// written with nothing after it is null in YAML and so counts as absent.
const Json *find(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool readBool(const Json &object, const char *key, bool fallback) {
    const Json *value = find(object, key);
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    // "true" and "false" as texts too; anything else reads differently with either fallback.
    if (value->is_string() && jsonBool(*value, false) == jsonBool(*value, true))
        return jsonBool(*value, false);
    fail(QStringLiteral("'%1' must be true or false").arg(QLatin1String(key)));
}

// The fallback stands in only for a missing or null key: a text that is present but blank comes
// back empty. Booleans are refused before the conversion to text is tried.
QString readText(const Json &object, const char *key, const QString &fallback) {
    const Json *value = find(object, key);
    QString out;
    if (!value)
        return fallback;
    if (value->is_boolean() || !jsonScalarText(*value, out))
        fail(QStringLiteral("'%1' must be a text").arg(QLatin1String(key)));
    return out.trimmed();
}

// Blank items are dropped, so a list of nothing but blanks equals an empty one; for nameserver
// that then fails the check at the end of DnsConfig::parse.
QStringList readList(const Json &object, const char *key) {
    const Json *value = find(object, key);
    if (!value)
        return {};
    if (!value->is_array() && !value->is_string())
        fail(QStringLiteral("'%1' must be a list").arg(QLatin1String(key)));
    QStringList out;
    for (const QString &text : jsonTextList(*value)) {
        if (!text.trimmed().isEmpty())
            out << text.trimmed();
    }
    return out;
}

QList<DnsServerSpec> readServers(const QStringList &entries, const QString &what, bool addressesOnly) {
    QList<DnsServerSpec> out;
    for (const QString &entry : entries) {
        DnsServerSpec spec;
        QString error;
        if (!DnsServerSpec::parse(entry, spec, &error))
            fail(QStringLiteral("%1 '%2': %3").arg(what, entry, error));
        if (addressesOnly && (spec.kind == DnsServerSpec::Kind::System || QHostAddress(spec.host).isNull()))
            fail(QStringLiteral("%1 '%2' must be given by its address").arg(what, entry));
        out << spec;
    }
    return out;
}

QPair<QHostAddress, int> readRange(const QString &text, const QString &what) {
    Subnet s;
    if (!ConfigParser::parseSubnet(text, s))
        fail(QStringLiteral("%1 '%2' is not an address range").arg(what, text));
    return {s.address, s.prefix};
}

} // namespace

// Clears out first, so nothing of an earlier entry remains. After a false return out may be half
// filled and is not to be used.
bool DnsServerSpec::parse(const QString &raw, DnsServerSpec &out, QString *error) {
    const QString text = raw.trimmed();
    out = DnsServerSpec();
    out.text = text;
    auto bad = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (text == QLatin1String("system") || text == QLatin1String("system://")) {
        out.kind = Kind::System;
        return true;
    }
    const int scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0) {
        // A bare address, with or without a port.
        const QHostAddress whole(text);
        if (!whole.isNull()) {
            out.host = whole.toString();
            return true;
        }
        if (!parse(QStringLiteral("udp://") + text, out, error))
            return false;
        out.text = text;
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString kind = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return bad(QStringLiteral("not a server address"));
    if (url.hasFragment() || !url.userInfo().isEmpty())
        return bad(QStringLiteral("options after '#' and user names are not supported"));
    if (kind == QLatin1String("udp"))
        out.kind = Kind::Udp, out.port = 53;
    else if (kind == QLatin1String("tcp"))
        out.kind = Kind::Tcp, out.port = 53;
    else if (kind == QLatin1String("tls"))
        out.kind = Kind::Tls, out.port = 853;
    else if (kind == QLatin1String("https"))
        out.kind = Kind::Https, out.port = 443;
    else
        return bad(QStringLiteral("the scheme '%1' is not supported (udp, tcp, tls, https or system)").arg(kind));
    if (out.kind != Kind::Https && (!url.path().isEmpty() || url.hasQuery()))
        return bad(QStringLiteral("a path is only taken by https servers"));
    // QUrl gives -1 when no port is written, which leaves the default of the scheme; an explicit 0
    // has to be told apart from that.
    if (url.port() == 0)
        return bad(QStringLiteral("port 0"));
    if (url.port() > 0)
        out.port = quint16(url.port());
    // QUrl returns an IPv6 host without its brackets, so QHostAddress can read it in readServers.
    // Lower case makes two spellings of one server equal in operator==.
    out.host = url.host().toLower();
    if (out.kind == Kind::Https) {
        out.path = url.path(QUrl::FullyEncoded);
        if (out.path.isEmpty())
            out.path = QStringLiteral("/dns-query");
        if (url.hasQuery())
            out.path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    }
    return true;
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:53" gives ::1 and 53.
// An empty host, as in ":53", means all interfaces. Host names are not looked up, so
// "localhost:53" gives false. Both outputs count only after a true return.
bool DnsConfig::listenAddress(QHostAddress &host, quint16 &port) const {
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    bool ok = false;
    const uint p = listen.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    QString h = listen.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    host = h.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(h);
    port = quint16(p);
    return !host.isNull();
}

DnsConfig DnsConfig::parse(const Json &section, QStringList *notes) {
    DnsConfig c;
    if (section.is_null())
        return c;
    if (!section.is_object())
        fail(QStringLiteral("the section must be a map"));
    // Taken from the section as given, before defaults are filled in, so it changes only with what
    // was configured.
    c.source = jsonBytes(section);
    c.enable = readBool(section, "enable", false);
    c.listen = readText(section, "listen", QString());
    c.ipv6 = readBool(section, "ipv6", false);
    c.useHosts = readBool(section, "use-hosts", true);
    c.useSystemHosts = readBool(section, "use-system-hosts", true);
    c.respectRules = readBool(section, "respect-rules", false);
    c.preferH3 = readBool(section, "prefer-h3", false);

    const QString mode = readText(section, "enhanced-mode", QStringLiteral("normal")).toLower();
    if (mode == QLatin1String("normal"))
        c.mode = Mode::Normal;
    else if (mode == QLatin1String("fake-ip"))
        c.mode = Mode::FakeIp;
    else if (mode == QLatin1String("redir-host"))
        c.mode = Mode::RedirHost;
    else if (mode == QLatin1String("hosts"))
        c.mode = Mode::Hosts;
    else
        fail(QStringLiteral("enhanced-mode '%1' is not normal, fake-ip, redir-host or hosts").arg(mode));

    const QString range = readText(section, "fake-ip-range", QStringLiteral("198.18.0.1/16"));
    c.fakeIpRange = readRange(range, QStringLiteral("fake-ip-range"));
    c.fakeIpRange.first = QHostAddress(range.section(QLatin1Char('/'), 0, 0));  // the address as written, not its network
    // A /30 holds 2^(32-30) = 4 addresses and is the smallest range taken; a /31 would hold two.
    // The protocol check turns away IPv6 ranges, which readRange accepts by itself.
    if (c.fakeIpRange.first.protocol() != QAbstractSocket::IPv4Protocol || c.fakeIpRange.second > 30)
        fail(QStringLiteral("fake-ip-range '%1' must be an IPv4 range of at least four addresses").arg(range));
    c.fakeIpFilter = readList(section, "fake-ip-filter");

    c.defaultNameserver = readServers(readList(section, "default-nameserver"), QStringLiteral("default-nameserver"), true);
    c.nameserver = readServers(readList(section, "nameserver"), QStringLiteral("nameserver"), false);
    c.fallback = readServers(readList(section, "fallback"), QStringLiteral("fallback"), false);
    c.proxyServerNameserver =
        readServers(readList(section, "proxy-server-nameserver"), QStringLiteral("proxy-server-nameserver"), false);

    if (const Json *policy = find(section, "nameserver-policy")) {
        if (!policy->is_object())
            fail(QStringLiteral("'nameserver-policy' must be a map"));
        static const QRegularExpression separators(QStringLiteral("[, ;]+"));
        for (auto it = policy->begin(); it != policy->end(); ++it) {
            DnsPolicyEntry entry;
            entry.pattern = toQ(it.key()).trimmed().toLower();
            QStringList servers;
            // Items of a list are not split or skipped when blank, unlike in readList: a blank one
            // reaches DnsServerSpec::parse and is refused there.
            if (it.value().is_array())
                servers = jsonTextList(it.value());
            else if (it.value().is_string())
                servers = jsonText(it.value()).split(separators, Qt::SkipEmptyParts);
            else
                fail(QStringLiteral("nameserver-policy '%1' must name servers").arg(entry.pattern));
            entry.servers = readServers(servers, QStringLiteral("nameserver-policy '%1'").arg(entry.pattern), false);
            // A text of separators alone leaves no servers after the split and ends here, as does
            // a blank pattern.
            if (entry.pattern.isEmpty() || entry.servers.isEmpty())
                fail(QStringLiteral("nameserver-policy '%1' names no servers").arg(entry.pattern));
            // "geosite:" is itself eight characters long, so a pattern of that size has nothing
            // after the colon.
            if (entry.pattern.startsWith(QLatin1String("geosite:")) && entry.pattern.size() == 8)
                fail(QStringLiteral("nameserver-policy '%1' names no category").arg(entry.pattern));
            c.policy << entry;
        }
    }

    // Without this key the defaults of the struct stay; the fallbacks below repeat them for a
    // section that sets only some keys.
    if (const Json *filter = find(section, "fallback-filter")) {
        if (!filter->is_object())
            fail(QStringLiteral("'fallback-filter' must be a map"));
        FallbackFilter &f = c.fallbackFilter;
        f.geoip = readBool(*filter, "geoip", true);
        f.geoipCode = readText(*filter, "geoip-code", QStringLiteral("CN")).toUpper();
        f.geosite = readList(*filter, "geosite");
        for (const QString &text : readList(*filter, "ipcidr"))
            f.ipcidr << readRange(text, QStringLiteral("fallback-filter ipcidr"));
        f.domain = readList(*filter, "domain");
    }

    if (c.enable) {
        if (c.nameserver.isEmpty())
            fail(QStringLiteral("'nameserver' needs at least one server"));
        QHostAddress host;
        quint16 port = 0;
        if (!c.listen.isEmpty() && !c.listenAddress(host, port))
            fail(QStringLiteral("listen '%1' is not address:port").arg(c.listen));
        // Notes are written only with DNS on, as the settings have no effect otherwise; a caller
        // that does not want them passes null.
        if (notes) {
            if (c.respectRules)
                *notes << QStringLiteral("dns: respect-rules is not available; upstream servers are reached directly");
            if (c.preferH3)
                *notes << QStringLiteral("dns: prefer-h3 is not available; DNS over HTTPS uses HTTP/1.1");
        }
    }
    return c;
}
