/*
 * Turns a configuration tree, already read into Json, into a CoreConfig, or throws a ConfigError
 * whose message names the offending entry. The small readers fetch one key each and settle what
 * absent, null or mistyped values mean; the entry parsers build proxies, providers, groups and tun
 * settings out of them. ConfigParser::parse runs these in a fixed order, since groups are checked
 * against the names of proxies and providers, and rules are compiled against the names of all of
 * these. The runtime keys form a separate step that changes an existing CoreConfig, so it serves a
 * partial set of keys as well as a whole configuration.
 */
#include "core_config.h"

#include "conn_metadata.h"
#include "http_framing.h"
#include "yaml_json.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <functional>
#include <limits>

namespace {

// Serves two purposes: the values are the display texts for ProxyDef::typeText, and the keys are
// the set of types parseProxy accepts. Keys must be lower case, because parseProxy lowers the type
// before looking it up.
const QMap<QString, QString> proxyTypeTexts = {
    {QStringLiteral("http"), QStringLiteral("Http")},
    {QStringLiteral("socks5"), QStringLiteral("Socks5")},
    {QStringLiteral("ss"), QStringLiteral("Shadowsocks")},
    {QStringLiteral("ssr"), QStringLiteral("ShadowsocksR")},
    {QStringLiteral("vmess"), QStringLiteral("Vmess")},
    {QStringLiteral("vless"), QStringLiteral("Vless")},
    {QStringLiteral("trojan"), QStringLiteral("Trojan")},
    {QStringLiteral("hysteria"), QStringLiteral("Hysteria")},
    {QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
    {QStringLiteral("tuic"), QStringLiteral("Tuic")},
    {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
    {QStringLiteral("snell"), QStringLiteral("Snell")},
    {QStringLiteral("ssh"), QStringLiteral("Ssh")},
    {QStringLiteral("mieru"), QStringLiteral("Mieru")},
    {QStringLiteral("anytls"), QStringLiteral("AnyTLS")},
    {QStringLiteral("direct"), QStringLiteral("Direct")},
    {QStringLiteral("dns"), QStringLiteral("Dns")},
};

// Being noreturn, it lets callers go on after a failed check without a return of their own; many
// of them dereference or convert the checked value on the next line.
[[noreturn]] void fail(const QString &message) { throw ConfigError(message); }

// The returned text is not trimmed: blanks alone count as empty and are refused, but " a " passes
// and keeps its blanks.
QString requireText(const Json &object, const char *key, const QString &where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        fail(QStringLiteral("%1: '%2' is missing").arg(where, QLatin1String(key)));
    QString out;
    // A boolean is refused by its type, whether or not jsonScalarText could render it, so an
    // unquoted true never becomes a name or a type.
    if (!jsonScalarText(*it, out) || it->is_boolean())
        fail(QStringLiteral("%1: '%2' must be a text").arg(where, QLatin1String(key)));
    if (out.trimmed().isEmpty())
        fail(QStringLiteral("%1: '%2' is empty").arg(where, QLatin1String(key)));
    return out;
}

// Raises no error of its own: absent and null give an empty text, and the result of jsonScalarText
// is not looked at. A caller with rules for the value has to check the returned text itself.
QString optText(const Json &object, const char *key) {
    const auto it = object.find(key);
    QString out;
    if (it != object.end() && !it->is_null())
        jsonScalarText(*it, out);
    return out;
}

// Absent and null give the fallback, which is not checked against the range. The default range of
// 0 to the largest int refuses negative numbers and keeps the final cast to int lossless; a caller
// passing a wider max would lose that. With min 1 and fallback 5000, as for the timeouts, a
// missing key gives 5000 while a written 0 is an error.
int optInt(const Json &object, const char *key, int fallback, const QString &where, qint64 min = 0,
           qint64 max = std::numeric_limits<int>::max()) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    qint64 value = 0;
    // Booleans are sorted out first, so true cannot be read as the number 1.
    const IntRead read = it->is_boolean() ? IntRead::NotANumber : jsonIntRead(*it, value);
    if (read == IntRead::NotANumber)
        fail(QStringLiteral("%1: '%2' must be a number").arg(where, QLatin1String(key)));
    // The message quotes the value as written, cut to 40 characters. The replace handler matters
    // there: a plain dump throws its own exception on invalid UTF-8, which would take the place of
    // the ConfigError.
    if (read == IntRead::OutOfRange || value < min || value > max)
        fail(QStringLiteral("%1: '%2' is out of range (%3)")
                 .arg(where, QLatin1String(key), toQ(it->dump(-1, ' ', false, Json::error_handler_t::replace)).left(40)));
    return int(value);
}

bool optBool(const Json &object, const char *key, bool fallback, const QString &where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_boolean()) {
        // Quoted booleans are accepted too, in any letter case and with blanks around them: " True
        // " gives true, while "yes" and the number 1 are errors.
        if (it->is_string()) {
            const QString s = jsonText(*it).trimmed().toLower();
            if (s == QLatin1String("true"))
                return true;
            if (s == QLatin1String("false"))
                return false;
        }
        fail(QStringLiteral("%1: '%2' must be true or false").arg(where, QLatin1String(key)));
    }
    return it->get<bool>();
}

// Absent and null both give 0. Callers that want an absent key to keep its old port must test for
// the key before calling.
int optPort(const Json &object, const char *key, const QString &where) {
    return optInt(object, key, 0, where.isEmpty() ? QStringLiteral("configuration") : where, 0, 65535);
}

// Absent and null give an empty list, but a lone value outside a list is an error. Positions in
// messages count from 0.
QStringList optTextList(const Json &object, const char *key, const QString &where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_array())
        fail(QStringLiteral("%1: '%2' must be a list").arg(where, QLatin1String(key)));
    QStringList out;
    int index = 0;
    for (const Json &item : *it) {
        QString text;
        if (!jsonScalarText(item, text))
            fail(QStringLiteral("%1: %2[%3] must be a text").arg(where, QLatin1String(key)).arg(index));
        out << text;
        ++index;
    }
    return out;
}

// The pattern is compiled here just to report a mistake while the configuration is read; the
// compiled form is thrown away. An empty pattern is accepted without a check.
void checkRegex(const QString &pattern, const QString &where, const char *key) {
    if (pattern.isEmpty())
        return;
    QRegularExpression re(pattern);
    if (!re.isValid())
        fail(QStringLiteral("%1: '%2' is not a valid pattern: %3").arg(where, QLatin1String(key), re.errorString()));
}

// "Vmess| SS" becomes "vmess", "ss". The lower case matches the form in which parseProxy stores a
// type.
QStringList splitTypes(const QString &text) {
    QStringList out;
    for (const QString &t : text.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        out << t.trimmed().toLower();
    return out;
}

// The list is returned whole or not at all: one bad entry throws before the caller's assignment
// runs, so the setting it was meant for keeps its old value.
QList<Subnet> subnetList(const Json &object, const char *key, const QString &where) {
    QList<Subnet> out;
    for (const QString &text : optTextList(object, key, where)) {
        Subnet s;
        if (!ConfigParser::parseSubnet(text, s))
            fail(QStringLiteral("%1: '%2' is not an address range").arg(QLatin1String(key), text));
        out << s;
    }
    return out;
}

HealthCheckDef parseHealthCheck(const Json &entry, const QString &where) {
    HealthCheckDef hc;
    // parseProvider passes null when the key is absent, so this is also the path for providers
    // without a health check; they get the defaults of HealthCheckDef.
    if (!entry.is_object())
        return hc;
    hc.enable = optBool(entry, "enable", false, where);
    hc.url = optText(entry, "url");
    hc.intervalS = optInt(entry, "interval", 0, where);
    hc.timeoutMs = optInt(entry, "timeout", 5000, where, 1);
    hc.lazy = optBool(entry, "lazy", true, where);
    hc.expectedStatus = optText(entry, "expected-status");
    return hc;
}

// Text written into the head of a download request: a CR or LF would add lines of its own (a
// request of its own, even), a NUL ends the line early for some servers and not for others.
void checkHeaderValue(const QString &value, const QString &what) {
    if (HttpFraming::hasControl(value.toUtf8()))
        fail(QStringLiteral("%1 holds a control character").arg(what));
}

void checkDownloadUrl(const QString &url, const QString &where) {
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        fail(QStringLiteral("%1: url must be an http or https address").arg(where));
}

// The rules flag selects more than the wording of errors: rule providers get a behavior and a
// format, proxy providers get filters and a health check. Vehicle, source and headers are read the
// same way for both.
ProviderDef parseProvider(const QString &name, const Json &entry, bool rules) {
    const QString where = QStringLiteral("%1 '%2'").arg(rules ? QStringLiteral("rule provider") : QStringLiteral("proxy provider"), name);
    if (!entry.is_object())
        fail(QStringLiteral("%1 must be a map").arg(where));
    ProviderDef p;
    p.name = name;
    p.vehicle = requireText(entry, "type", where).toLower();
    if (p.vehicle != QLatin1String("http") && p.vehicle != QLatin1String("file") && p.vehicle != QLatin1String("inline"))
        fail(QStringLiteral("%1: unsupported type '%2' (http, file or inline)").arg(where, p.vehicle));
    p.url = optText(entry, "url");
    p.path = optText(entry, "path");
    p.intervalS = optInt(entry, "interval", 0, where);
    if (p.vehicle == QLatin1String("http")) {
        if (p.url.isEmpty())
            fail(QStringLiteral("%1: 'url' is missing").arg(where));
        checkDownloadUrl(p.url, where);
    }
    if (p.vehicle == QLatin1String("file") && p.path.isEmpty())
        fail(QStringLiteral("%1: 'path' is missing").arg(where));
    if (p.vehicle == QLatin1String("inline")) {
        // An absent payload comes back as null, so the list test below reports a missing one and a
        // mistyped one alike. An empty list passes.
        p.payload = entry.value("payload", Json());
        if (!p.payload.is_array())
            fail(QStringLiteral("%1: 'payload' must be a list").arg(where));
    }
    if (entry.contains("header") && !entry["header"].is_null()) {
        p.header = entry["header"];
        if (!p.header.is_object())
            fail(QStringLiteral("%1: 'header' must be a map").arg(where));
        // A header may carry one value or several; each is checked separately, after its name. A
        // name that is not a token, one with a blank or a colon for example, would change how the
        // header line is split.
        for (auto it = p.header.begin(); it != p.header.end(); ++it) {
            const QString name = toQ(it.key());
            if (!HttpFraming::isToken(name.toUtf8()))
                fail(QStringLiteral("%1: header name '%2' is not a token").arg(where, name));
            for (const QString &value : jsonTextList(it.value()))
                checkHeaderValue(value, QStringLiteral("%1: header '%2'").arg(where, name));
        }
    }
    if (rules) {
        p.behavior = requireText(entry, "behavior", where).toLower();
        if (p.behavior != QLatin1String("domain") && p.behavior != QLatin1String("ipcidr") &&
            p.behavior != QLatin1String("classical"))
            fail(QStringLiteral("%1: unsupported behavior '%2' (domain, ipcidr or classical)").arg(where, p.behavior));
        // Unlike behavior, the format may be left out and then counts as yaml.
        p.format = optText(entry, "format").toLower();
        if (p.format.isEmpty())
            p.format = QStringLiteral("yaml");
        if (p.format != QLatin1String("yaml") && p.format != QLatin1String("text"))
            fail(QStringLiteral("%1: unsupported format '%2' (yaml or text)").arg(where, p.format));
    } else {
        p.filter = optText(entry, "filter");
        p.excludeFilter = optText(entry, "exclude-filter");
        p.excludeType = splitTypes(optText(entry, "exclude-type"));
        checkRegex(p.filter, where, "filter");
        checkRegex(p.excludeFilter, where, "exclude-filter");
        p.healthCheck = parseHealthCheck(entry.value("health-check", Json()), where);
    }
    return p;
}

// Errors name the entry by its position until the name is known, and by its name from then on.
// Members are stored as plain names here; whether they exist is checked in ConfigParser::parse
// once all groups are read.
GroupDef parseGroup(const Json &entry, int index) {
    const QString at = QStringLiteral("proxy-groups[%1]").arg(index);
    if (!entry.is_object())
        fail(QStringLiteral("%1 must be a map").arg(at));
    GroupDef g;
    g.name = requireText(entry, "name", at);
    const QString where = QStringLiteral("proxy group '%1'").arg(g.name);
    const QString type = requireText(entry, "type", where);
    // The type is compared as written, without the lowering that proxies and providers get, so
    // "Select" is refused.
    if (type == QLatin1String("select"))
        g.kind = GroupKind::Select;
    else if (type == QLatin1String("url-test"))
        g.kind = GroupKind::UrlTest;
    else if (type == QLatin1String("fallback"))
        g.kind = GroupKind::Fallback;
    else if (type == QLatin1String("load-balance"))
        g.kind = GroupKind::LoadBalance;
    else if (type == QLatin1String("relay"))
        g.kind = GroupKind::Relay;
    else
        fail(QStringLiteral("%1: unsupported type '%2'").arg(where, type));
    g.proxies = optTextList(entry, "proxies", where);
    g.use = optTextList(entry, "use", where);
    g.url = optText(entry, "url");
    g.intervalS = optInt(entry, "interval", 0, where);
    g.timeoutMs = optInt(entry, "timeout", 5000, where, 1);
    g.toleranceMs = optInt(entry, "tolerance", 0, where);
    g.maxFailedTimes = optInt(entry, "max-failed-times", 5, where);
    g.lazy = optBool(entry, "lazy", true, where);
    g.filter = optText(entry, "filter");
    g.excludeFilter = optText(entry, "exclude-filter");
    g.excludeType = splitTypes(optText(entry, "exclude-type"));
    g.expectedStatus = optText(entry, "expected-status");
    g.includeAll = optBool(entry, "include-all", false, where);
    g.includeAllProxies = optBool(entry, "include-all-proxies", false, where);
    g.includeAllProviders = optBool(entry, "include-all-providers", false, where);
    g.hidden = optBool(entry, "hidden", false, where);
    g.disableUdp = optBool(entry, "disable-udp", false, where);
    g.icon = optText(entry, "icon");
    g.strategy = optText(entry, "strategy");
    if (g.strategy.isEmpty())
        g.strategy = QStringLiteral("consistent-hashing");
    // The strategy is checked for load-balance groups alone; other kinds keep whatever text was
    // given.
    if (g.kind == GroupKind::LoadBalance && g.strategy != QLatin1String("consistent-hashing") &&
        g.strategy != QLatin1String("round-robin") && g.strategy != QLatin1String("sticky-sessions"))
        fail(QStringLiteral("%1: unsupported strategy '%2'").arg(where, g.strategy));
    checkRegex(g.filter, where, "filter");
    checkRegex(g.excludeFilter, where, "exclude-filter");
    if (!g.url.isEmpty()) {
        const QUrl u(g.url);
        if (!u.isValid() || u.host().isEmpty() ||
            (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
            fail(QStringLiteral("%1: url must be an http or https address").arg(where));
    }
    // A group needs at least one source of members. The include flags count as a source without a
    // look at whether they will bring in anything.
    if (g.proxies.isEmpty() && g.use.isEmpty() && !g.includeAll && !g.includeAllProxies && !g.includeAllProviders)
        fail(QStringLiteral("%1: no proxies (give 'proxies', 'use' or 'include-all')").arg(where));
    return g;
}

// Groups may not reach themselves through their members.
void checkGroupCycles(const std::vector<GroupDef> &groups) {
    // Holds pointers into the vector, so groups must not grow or move while this function runs.
    QMap<QString, const GroupDef *> byName;
    for (const GroupDef &g : groups)
        byName.insert(g.name, &g);
    // A name not in the map reads as 0, which stands for not visited yet.
    QMap<QString, int> state;  // 1 visiting, 2 done
    // A depth-first walk in which path holds the chain of groups from the start to the current
    // one. It is a std::function because a lambda held by auto cannot call itself by name.
    std::function<void(const GroupDef &, QStringList &)> visit = [&](const GroupDef &g, QStringList &path) {
        state[g.name] = 1;
        path << g.name;
        for (const QString &member : g.proxies) {
            const auto it = byName.find(member);
            // Members that are not groups, such as proxies and built-in targets, have no members
            // here and so end the chain.
            if (it == byName.end())
                continue;
            // Meeting a group still being visited closes a loop. With A holding B and B holding A,
            // the walk enters A, then B, then finds A in state 1 and reports "A -> B -> A". The
            // path begins where the walk began, so it may show groups ahead of the loop.
            if (state.value(member) == 1)
                fail(QStringLiteral("proxy group '%1' refers to itself (%2)").arg(member, (path << member).join(QStringLiteral(" -> "))));
            if (state.value(member) == 0)
                visit(**it, path);
        }
        path.removeLast();
        // Done groups are passed over on later meetings. Two groups sharing a third are therefore
        // no error, and the shared one is walked just once.
        state[g.name] = 2;
    };
    for (const GroupDef &g : groups) {
        // Every group serves as a start unless already walked, since a loop may be out of reach
        // from the first group.
        if (state.value(g.name) == 0) {
            QStringList path;
            visit(g, path);
        }
    }
}


// "any:53", "198.18.0.2:53", "[fd00::2]:53", with "udp://" or "tcp://" for one transport only.
HijackTarget parseHijack(const QString &raw) {
    const QString where = QStringLiteral("tun: dns-hijack '%1'").arg(raw);
    QString text = raw.trimmed();
    HijackTarget t;
    if (text.startsWith(QLatin1String("udp://"), Qt::CaseInsensitive)) {
        t.tcp = false;
        // Both prefixes are six characters long. Each one clears the flag of the other transport,
        // so an entry without a prefix leaves both flags as HijackTarget sets them.
        text = text.mid(6);
    } else if (text.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        t.udp = false;
        text = text.mid(6);
    } else if (text.contains(QLatin1String("://"))) {
        fail(QStringLiteral("%1 names neither udp:// nor tcp://").arg(where));
    }
    QString host = text;
    QString port;
    // Brackets separate the colons of an IPv6 address from the one before the port: "[fd00::2]:53"
    // gives host "fd00::2" and rest ":53", which becomes "53" once the colon is cut. Anything else
    // after the bracket is an error.
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            fail(QStringLiteral("%1 is not address:port").arg(where));
        host = text.mid(1, close - 1);
        port = text.mid(close + 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':')))
            fail(QStringLiteral("%1 is not address:port").arg(where));
        port = port.mid(1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon means address:port. A bare "fd00::2" has more, so it stays whole as
        // the host and has no port.
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    // Without a port, the default of HijackTarget stays in place.
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // The range is tested on the wide value, before the cast: 65589 cast to quint16 would
        // silently turn into 53.
        if (!ok || value == 0 || value > 65535)
            fail(QStringLiteral("%1 has no valid port").arg(where));
        t.port = quint16(value);
    }
    if (host.compare(QLatin1String("any"), Qt::CaseInsensitive) != 0 && host != QLatin1String("0.0.0.0") &&
        host != QLatin1String("::")) {
        t.address = QHostAddress(host);
        if (t.address.isNull())
            fail(QStringLiteral("%1 is not an address").arg(where));
    }
    return t;
}

// Keys that are present replace their setting; absent ones keep it (runtime updates may carry a part).
void parseTun(const Json &tun, TunConfig &t) {
    const QString where = QStringLiteral("tun");
    // Null counts as absent. The contains test must come first, because operator[] on a const Json
    // may not be given a key that is not there.
    auto has = [&](const char *key) { return tun.contains(key) && !tun[key].is_null(); };
    t.enable = optBool(tun, "enable", t.enable, where);
    if (has("device")) {
        const QString device = optText(tun, "device").trimmed();
        // A Linux interface name: at most 15 bytes, no slash, blank or colon.
        static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
        // The two dot names satisfy the pattern, but Linux does not accept them as interface
        // names, so they are ruled out by hand.
        if (!valid.match(device).hasMatch() || device == QLatin1String(".") || device == QLatin1String(".."))
            fail(QStringLiteral("tun: device '%1' is not a valid interface name").arg(device));
        t.device = device;
    }
    t.autoRoute = optBool(tun, "auto-route", t.autoRoute, where);
    if (has("stack")) {
        const QString stack = optText(tun, "stack").trimmed().toLower();
        if (stack == QLatin1String("mixed"))
            t.stack = TunConfig::Stack::Mixed;
        else if (stack == QLatin1String("gvisor"))
            t.stack = TunConfig::Stack::User;
        else if (stack == QLatin1String("system"))
            t.stack = TunConfig::Stack::System;
        else
            fail(QStringLiteral("tun: stack '%1' is not gvisor, system or mixed").arg(stack));
    }
    if (has("dns-hijack")) {
        // A given list replaces the old one instead of adding to it, so an empty list removes all
        // hijack targets.
        t.dnsHijack.clear();
        for (const QString &entry : optTextList(tun, "dns-hijack", where))
            t.dnsHijack << parseHijack(entry);
    }
    if (has("route-address"))
        t.routeAddress = subnetList(tun, "route-address", where);
    if (has("inet4-address")) {
        const Json &value = tun["inet4-address"];
        // Accepts a single text or a list, of which just the first entry is used. An empty text or
        // an empty list clears the address.
        const QStringList list = value.is_array() ? optTextList(tun, "inet4-address", where) : QStringList{optText(tun, "inet4-address")};
        t.inet4Address = {};
        const QString text = list.value(0).trimmed();
        if (!text.isEmpty()) {
            // parseSubnet serves to check the family and the prefix. An address without a prefix
            // counts as /32 and so fails the upper bound of 30.
            const auto pair = QHostAddress::parseSubnet(text);
            if (pair.first.protocol() != QAbstractSocket::IPv4Protocol || pair.second < 8 || pair.second > 30)
                fail(QStringLiteral("tun: inet4-address '%1' is not an IPv4 address with a prefix from 8 to 30").arg(text));
            t.inet4Address = {QHostAddress(text.section(QLatin1Char('/'), 0, 0)), pair.second};
        }
    }
    if (has("mtu"))
        t.mtu = optInt(tun, "mtu", t.mtu, where, 1280, 65535);
}

} // namespace

bool HijackTarget::matches(bool isUdp, const QHostAddress &destination, quint16 destinationPort) const {
    if ((isUdp ? !udp : !tcp) || destinationPort != port)
        return false;
    return address.isNull() || address.isEqual(destination, QHostAddress::ConvertV4MappedToIPv4);
}

// Lists compare in order, so the same hijack targets in another order count as a difference. A
// field added to TunConfig or HijackTarget has to be added here too, or two settings that differ
// in it will compare equal.
bool TunConfig::operator==(const TunConfig &o) const {
    auto sameHijack = [](const QList<HijackTarget> &a, const QList<HijackTarget> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i].udp != b[i].udp || a[i].tcp != b[i].tcp || a[i].address != b[i].address || a[i].port != b[i].port)
                return false;
        }
        return true;
    };
    return enable == o.enable && device == o.device && stack == o.stack && autoRoute == o.autoRoute &&
           sameHijack(dnsHijack, o.dnsHijack) && routeAddress == o.routeAddress && inet4Address == o.inet4Address &&
           mtu == o.mtu;
}

// Gives back the spellings parseTun reads, so the two must change together; note that Stack::User
// is written "gvisor".
QString TunConfig::stackName(Stack stack) {
    switch (stack) {
    case Stack::User: return QStringLiteral("gvisor");
    case Stack::System: return QStringLiteral("system");
    case Stack::Mixed: return QStringLiteral("mixed");
    }
    return {};
}

bool Subnet::contains(const QHostAddress &raw) const {
    QHostAddress ip = raw;
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    if (isV4)
        ip = QHostAddress(v4);
    return ip.isInSubnet(address, prefix);
}

QString ProxyDef::typeText() const {
    const auto it = proxyTypeTexts.find(type);
    if (it != proxyTypeTexts.end())
        return *it;
    QString t = type;
    // A type outside the table is shown with a capital first letter. The empty test keeps the
    // index within the text.
    if (!t.isEmpty())
        t[0] = t[0].toUpper();
    return t;
}

QString GroupDef::typeText() const {
    switch (kind) {
    case GroupKind::Select: return QStringLiteral("Selector");
    case GroupKind::UrlTest: return QStringLiteral("URLTest");
    case GroupKind::Fallback: return QStringLiteral("Fallback");
    case GroupKind::LoadBalance: return QStringLiteral("LoadBalance");
    case GroupKind::Relay: return QStringLiteral("Relay");
    }
    return {};
}

bool ConfigParser::isKnownProxyType(const QString &type) { return proxyTypeTexts.contains(type); }

bool ConfigParser::parseSubnet(const QString &text, Subnet &out) {
    const auto pair = QHostAddress::parseSubnet(text.trimmed());
    if (!pair.first.isNull()) {
        out = {pair.first, pair.second};
        return true;
    }
    const QHostAddress single(text.trimmed());
    if (single.isNull())
        return false;
    // A lone address becomes a range that holds just itself: prefix 32 for IPv4, 128 for IPv6.
    out = {single, single.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    return true;
}

ProxyDef ConfigParser::parseProxy(const Json &entry, const QString &at) {
    if (!entry.is_object())
        fail(QStringLiteral("%1 must be a map").arg(at));
    ProxyDef p;
    p.name = requireText(entry, "name", at);
    const QString where = QStringLiteral("proxy '%1'").arg(p.name);
    p.type = requireText(entry, "type", where).toLower();
    if (!isKnownProxyType(p.type))
        fail(QStringLiteral("%1: unsupported proxy type '%2'").arg(where, p.type));
    // These two types connect to no server of their own, so they return before server and port are
    // demanded. Other keys in such an entry are neither read nor checked.
    if (p.type == QLatin1String("direct") || p.type == QLatin1String("dns"))
        return p;
    p.server = requireText(entry, "server", where);
    p.port = optInt(entry, "port", 0, where, 0, 65535);
    // A missing port and a written 0 look the same here, and both are refused except for
    // wireguard, which may do without one.
    if (p.port == 0 && p.type != QLatin1String("wireguard"))
        fail(QStringLiteral("%1: 'port' is missing").arg(where));
    p.username = optText(entry, "username");
    p.password = optText(entry, "password");
    p.tls = optBool(entry, "tls", false, where);
    p.sni = optText(entry, "sni");
    // "servername" is a second spelling that counts when "sni" is absent or empty; if both are
    // given, "sni" wins.
    if (p.sni.isEmpty())
        p.sni = optText(entry, "servername");
    p.skipCertVerify = optBool(entry, "skip-cert-verify", false, where);
    p.udp = optBool(entry, "udp", true, where);
    return p;
}

// Values are written into c as they are read, so an error part way leaves the earlier keys already
// applied; a caller that wants all or nothing has to work on a copy.
void ConfigParser::applyRuntimeKeys(const Json &params, CoreConfig &c) {
    const QString where = QStringLiteral("configuration");
    // For the ports, absent and null differ: an absent key keeps the current port, while an
    // explicit null sets it to 0.
    if (params.contains("mixed-port"))
        c.mixedPort = optPort(params, "mixed-port", where);
    if (params.contains("port"))
        c.port = optPort(params, "port", where);
    if (params.contains("socks-port"))
        c.socksPort = optPort(params, "socks-port", where);
    if (params.contains("redir-port"))
        c.redirPort = optPort(params, "redir-port", where);
    if (params.contains("tproxy-port"))
        c.tproxyPort = optPort(params, "tproxy-port", where);
    // The current value is passed as the fallback, so absent and null both keep it and no test for
    // the key is needed.
    c.allowLan = optBool(params, "allow-lan", c.allowLan, where);
    if (params.contains("bind-address") && !params["bind-address"].is_null())
        c.bindAddress = optText(params, "bind-address");
    if (params.contains("mode") && !params["mode"].is_null()) {
        const QString mode = optText(params, "mode").toLower();
        if (mode != QLatin1String("rule") && mode != QLatin1String("global") && mode != QLatin1String("direct"))
            fail(QStringLiteral("mode '%1' is not rule, global or direct").arg(mode));
        c.mode = mode;
    }
    if (params.contains("log-level") && !params["log-level"].is_null()) {
        const QString level = optText(params, "log-level").toLower();
        if (!CoreLog::parseLevel(level, c.logLevel))
            fail(QStringLiteral("log-level '%1' is not debug, info, warning, error or silent").arg(level));
    }
    c.ipv6 = optBool(params, "ipv6", c.ipv6, where);
    c.unifiedDelay = optBool(params, "unified-delay", c.unifiedDelay, where);
    c.tcpConcurrent = optBool(params, "tcp-concurrent", c.tcpConcurrent, where);
    if (params.contains("find-process-mode") && !params["find-process-mode"].is_null()) {
        const QString mode = optText(params, "find-process-mode").trimmed().toLower();
        if (mode != QLatin1String("always") && mode != QLatin1String("strict") && mode != QLatin1String("off"))
            fail(QStringLiteral("find-process-mode '%1' is not always, strict or off").arg(mode));
        c.findProcessMode = mode;
    }
    if (params.contains("interface-name") && !params["interface-name"].is_null()) {
        const QString name = optText(params, "interface-name").trimmed();
        // The limit counts UTF-8 bytes, not characters, because Linux measures interface names in
        // bytes. An empty name passes and clears the setting.
        if (name.toUtf8().size() > 15 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(' ')))
            fail(QStringLiteral("interface-name '%1' is not a valid interface name").arg(name));
        c.interfaceName = name;
    }
    if (params.contains("external-controller"))
        c.externalController = optText(params, "external-controller");
    if (params.contains("authentication")) {
        // The new list replaces the old one, and an explicit null therefore removes all users.
        c.authentication.clear();
        for (const QString &entry : optTextList(params, "authentication", where)) {
            // The split is at the first colon, so a password may hold colons: "bob:a:b" is user
            // "bob" with password "a:b". A colon at position 0 means an empty user name and is
            // refused, as is an entry without a colon. The message does not quote the entry, which
            // may contain a password.
            const int colon = entry.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                fail(QStringLiteral("authentication entry must be written user:password"));
            c.authentication.append({entry.left(colon), entry.mid(colon + 1)});
        }
    }
    // For this list and the two below, an explicit null empties the setting, while an absent key
    // leaves it alone.
    if (params.contains("skip-auth-prefixes"))
        c.skipAuthPrefixes = subnetList(params, "skip-auth-prefixes", where);
    if (params.contains("lan-allowed-ips"))
        c.lanAllowedIps = subnetList(params, "lan-allowed-ips", where);
    if (params.contains("lan-disallowed-ips"))
        c.lanDisallowedIps = subnetList(params, "lan-disallowed-ips", where);
    if (params.contains("tun") && !params["tun"].is_null()) {
        if (!params["tun"].is_object())
            fail(QStringLiteral("'tun' must be a map"));
        parseTun(params["tun"], c.tun);
    }
    c.geoAutoUpdate = optBool(params, "geo-auto-update", c.geoAutoUpdate, where);
    // The 24 applies when the key is present but null; an absent key keeps the current interval.
    if (params.contains("geo-update-interval"))
        c.geoUpdateIntervalH = optInt(params, "geo-update-interval", 24, where, 1);
}

CoreConfig ConfigParser::parse(const Json &root) {
    if (root.is_null())
        fail(QStringLiteral("configuration is empty"));
    if (!root.is_object())
        fail(QStringLiteral("configuration is not a map of settings"));
    CoreConfig c;
    applyRuntimeKeys(root, c);
    if (root.contains("hosts") && !root["hosts"].is_null()) {
        if (!root["hosts"].is_object())
            fail(QStringLiteral("'hosts' must be a map"));
        for (auto it = root["hosts"].begin(); it != root["hosts"].end(); ++it) {
            QList<QHostAddress> addresses;
            for (const QString &text : jsonTextList(it.value())) {
                const QHostAddress a(text.trimmed());
                // Texts that are not addresses are skipped without an error, and a host left with
                // no address is not entered at all.
                if (!a.isNull())
                    addresses << a;
            }
            if (!addresses.isEmpty())
                c.hosts.insert(dnsName(toQ(it.key())), addresses);
        }
    }
    c.dns = DnsConfig::parse(root.value("dns", Json()), &c.notes);
    c.globalUa = optText(root, "global-ua");
    checkHeaderValue(c.globalUa, QStringLiteral("'global-ua'"));
    if (root.contains("geox-url") && root["geox-url"].is_object())
        c.geoxUrl = root["geox-url"];
    // This setting does not stop the configuration from loading; it leads to a note instead of an
    // error.
    if (!c.externalController.isEmpty())
        c.notes << QStringLiteral("the external controller is not provided by this core");

    // Proxies and groups share one set of names, because group members and rule targets refer to
    // both by bare name. A proxy and a group both called "A" would be ambiguous, and a built-in
    // name would hide the built-in target.
    QSet<QString> names;
    auto claim = [&](const QString &name, const QString &what) {
        if (RuleCompiler::isBuiltinTarget(name))
            fail(QStringLiteral("%1 '%2' uses a reserved name").arg(what, name));
        if (names.contains(name))
            fail(QStringLiteral("%1 name '%2' is used more than once").arg(what, name));
        names.insert(name);
    };

    if (root.contains("proxies") && !root["proxies"].is_null()) {
        if (!root["proxies"].is_array())
            fail(QStringLiteral("'proxies' must be a list"));
        int index = 0;
        for (const Json &entry : root["proxies"]) {
            ProxyDef p = parseProxy(entry, QStringLiteral("proxies[%1]").arg(index++));
            // The name has to be claimed before the move on the next line empties p.
            claim(p.name, QStringLiteral("proxy"));
            c.proxies.push_back(std::move(p));
        }
    }
    auto readProviders = [&](const char *key, bool rules, std::vector<ProviderDef> &out) {
        if (!root.contains(key) || root[key].is_null())
            return;
        if (!root[key].is_object())
            fail(QStringLiteral("'%1' must be a map").arg(QLatin1String(key)));
        for (auto it = root[key].begin(); it != root[key].end(); ++it)
            out.push_back(parseProvider(toQ(it.key()), it.value(), rules));
    };
    readProviders("proxy-providers", false, c.proxyProviders);
    readProviders("rule-providers", true, c.ruleProviders);
    // Providers have name sets of their own, one for each kind, so a provider may share its name
    // with a proxy, a group or a provider of the other kind.
    QSet<QString> proxyProviderNames, ruleProviderNames;
    for (const ProviderDef &p : c.proxyProviders)
        proxyProviderNames.insert(p.name);
    for (const ProviderDef &p : c.ruleProviders)
        ruleProviderNames.insert(p.name);

    if (root.contains("proxy-groups") && !root["proxy-groups"].is_null()) {
        if (!root["proxy-groups"].is_array())
            fail(QStringLiteral("'proxy-groups' must be a list"));
        int index = 0;
        for (const Json &entry : root["proxy-groups"]) {
            GroupDef g = parseGroup(entry, index++);
            claim(g.name, QStringLiteral("proxy group"));
            c.groups.push_back(std::move(g));
        }
    }
    // Runs after all groups are read, so a group may list one that is defined further down.
    for (const GroupDef &g : c.groups) {
        for (const QString &member : g.proxies) {
            if (!names.contains(member) && !RuleCompiler::isBuiltinTarget(member))
                fail(QStringLiteral("proxy group '%1': proxy '%2' not found").arg(g.name, member));
        }
        for (const QString &provider : g.use) {
            if (!proxyProviderNames.contains(provider))
                fail(QStringLiteral("proxy group '%1': proxy provider '%2' not found").arg(g.name, provider));
        }
    }
    checkGroupCycles(c.groups);

    RuleNames ruleNames;
    ruleNames.targets = names;
    ruleNames.ruleSets = ruleProviderNames;
    if (root.contains("sub-rules") && !root["sub-rules"].is_null()) {
        if (!root["sub-rules"].is_object())
            fail(QStringLiteral("'sub-rules' must be a map"));
        // All set names are collected before any rule is compiled, so a rule in one set can refer
        // to a set that comes later.
        for (auto it = root["sub-rules"].begin(); it != root["sub-rules"].end(); ++it)
            ruleNames.subRuleSets.insert(toQ(it.key()));
        for (auto it = root["sub-rules"].begin(); it != root["sub-rules"].end(); ++it) {
            const QString name = toQ(it.key());
            if (!it.value().is_array())
                fail(QStringLiteral("sub-rule set '%1' must be a list").arg(name));
            std::vector<CompiledRule> list;
            for (const Json &line : it.value()) {
                if (!line.is_string())
                    fail(QStringLiteral("sub-rule set '%1': every rule must be a text").arg(name));
                try {
                    list.push_back(RuleCompiler::compileLine(jsonText(line), ruleNames, &c.notes));
                } catch (const ConfigError &e) {
                    // Thrown again with the name of the set in front, since the compiler is given
                    // just the line and cannot say which set it came from.
                    fail(QStringLiteral("sub-rule set '%1': %2").arg(name, e.message()));
                }
            }
            c.subRules.emplace_back(name, std::move(list));
        }
    }
    if (root.contains("rules") && !root["rules"].is_null()) {
        if (!root["rules"].is_array())
            fail(QStringLiteral("'rules' must be a list"));
        int index = 0;
        for (const Json &line : root["rules"]) {
            if (!line.is_string())
                fail(QStringLiteral("rules[%1] must be a text").arg(index));
            c.rules.push_back(RuleCompiler::compileLine(jsonText(line), ruleNames, &c.notes));
            ++index;
        }
    }
    // Many rules can lead to the same note; one copy of each is kept, in order of first
    // appearance.
    c.notes.removeDuplicates();
    return c;
}
