/*
 * Turns the text of routing rules into matcher objects and gives those objects the tests they run
 * against a connection. A rule line is split at its commas, its target is checked against the
 * known names, and its type picks the matcher that is built; logic types call back into the
 * compiler for their nested conditions. Bad input is reported by throwing ConfigError while
 * compiling, so matching itself has no error result. A match answers Yes, No or NeedIp, and NeedIp
 * makes the router resolve the name and evaluate again from that rule. Geo results are kept in the
 * connection's metadata, so rules that ask about the same address share one database read.
 */
#include "rule_matcher.h"

#include "bounded_regex.h"
#include "core_log.h"
#include "geo_databases.h"
#include "yaml_json.h"

#include <QRegularExpression>

namespace {

// For these types the text between the type and the target is one payload, even when it holds
// commas. splitParts therefore takes the target from the end of the line and reads no parameters
// such as no-resolve for them.
const QSet<QString> commaPayloadTypes = {
    QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"), QStringLiteral("SUB-RULE"),
    QStringLiteral("DOMAIN-REGEX"), QStringLiteral("PROCESS-NAME-REGEX"), QStringLiteral("PROCESS-PATH-REGEX"),
};

// Rule types that need information this core does not have (user id, DSCP): they are accepted
// and never match.
const QSet<QString> undecidableTypes = {
    QStringLiteral("UID"), QStringLiteral("DSCP"),
};

// build tells these apart by their spelling: the PROCESS-PATH prefix selects the path instead of
// the name, and the -REGEX or -WILDCARD ending selects a pattern instead of an exact comparison.
const QSet<QString> processTypes = {
    QStringLiteral("PROCESS-PATH"), QStringLiteral("PROCESS-PATH-REGEX"), QStringLiteral("PROCESS-PATH-WILDCARD"),
    QStringLiteral("PROCESS-NAME"), QStringLiteral("PROCESS-NAME-REGEX"), QStringLiteral("PROCESS-NAME-WILDCARD"),
};

QString lower(const QString &s) { return s.toLower(); }

// DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD. The value is normalised once here, and match expects a
// host that Router::route has already passed through dnsName, so at match time only the case is
// folded.
class DomainMatcher : public RuleMatcher {
public:
    enum Kind { Exact, Suffix, Keyword };
    // A keyword is a fragment of a name, not a name, so it is lower-cased without going through
    // dnsName.
    DomainMatcher(Kind kind, const QString &value) : _kind(kind), _value(kind == Keyword ? lower(value) : dnsName(value)) {
        // match puts its own dot in front of a suffix, so a dot left at the start of the value
        // would make it look for two dots and miss every subdomain.
        if (_kind == Suffix && _value.startsWith(QLatin1Char('.')))
            _value.remove(0, 1);
    }
    // Gives the same test as match in the form of data. The two must be changed together, or a
    // rule would behave differently depending on which of them is used.
    IndexHint hint() const override {
        IndexHint h;
        h.kind = _kind == Exact ? IndexHint::Domain : _kind == Suffix ? IndexHint::DomainSuffix : IndexHint::DomainKeyword;
        h.text = _value.toStdString();
        return h;
    }
    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        if (!md.hasDomain())
            return MatchResult::No;
        const QString host = lower(md.host);
        switch (_kind) {
        case Exact: return host == _value ? MatchResult::Yes : MatchResult::No;
        case Suffix:
            return (host == _value || host.endsWith(QLatin1Char('.') + _value)) ? MatchResult::Yes : MatchResult::No;
        case Keyword: return host.contains(_value) ? MatchResult::Yes : MatchResult::No;
        }
        return MatchResult::No;
    }

private:
    Kind _kind;
    QString _value;
};

// DOMAIN-REGEX and DOMAIN-WILDCARD: one compiled pattern, matched under a work limit.
class RegexMatcher : public RuleMatcher {
public:
    // The literal is not used by match; it is handed on in the hint next to the compiled pattern.
    RegexMatcher(std::shared_ptr<const BoundedRegex> re, std::string literal) : _re(std::move(re)), _literal(std::move(literal)) {}
    IndexHint hint() const override {
        IndexHint h;
        h.kind = IndexHint::DomainRegex;
        h.text = _literal;
        // This is a borrowed pointer. It stays valid while the matcher lives, because the matcher
        // shares ownership of the pattern, so the hint must not outlive the rule.
        h.regex = _re.get();
        return h;
    }
    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        if (!md.hasDomain())
            return MatchResult::No;
        // The pattern runs on the UTF-8 bytes of the host as it stands; no case is folded here.
        return _re->matches(md.host.toUtf8().toStdString()) ? MatchResult::Yes : MatchResult::No;
    }

private:
    std::shared_ptr<const BoundedRegex> _re;
    std::string _literal;
};

using Subnet = QPair<QHostAddress, int>;

// Destination (or source) address tests. A destination given as a name is looked up first unless
// the rule says no-resolve.
class AddressMatcher : public RuleMatcher {
public:
    enum Kind { Cidr, Suffix, Lan };
    AddressMatcher(Kind kind, Subnet subnet, bool source, bool noResolve)
        : _kind(kind), _subnet(std::move(subnet)), _source(source), _noResolve(noResolve) {}

    // Only CIDR tests can be described by a network and a prefix length. Suffix and LAN tests
    // return the default hint and have to be decided by match.
    IndexHint hint() const override {
        IndexHint h;
        if (_kind != Cidr)
            return h;
        h.kind = _source ? IndexHint::SourceCidr : IndexHint::DestinationCidr;
        h.network = _subnet.first;
        h.prefix = _subnet.second;
        h.noResolve = _noResolve;
        return h;
    }

    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        // The source is an address from the start, so this branch comes before the name checks and
        // a source rule does not cause a lookup, with or without no-resolve.
        if (_source)
            return test(md.sourceIp) ? MatchResult::Yes : MatchResult::No;
        if (md.hasDomain()) {
            // The router sets resolved after the lookup even when it found nothing. NeedIp is
            // therefore not returned a second time, and a failed lookup ends in the empty loop
            // below and gives No.
            if (!md.resolved)
                return _noResolve ? MatchResult::No : MatchResult::NeedIp;
            for (const QHostAddress &ip : md.resolvedIps) {
                if (test(ip))
                    return MatchResult::Yes;
            }
            return MatchResult::No;
        }
        return test(md.destinationIp) ? MatchResult::Yes : MatchResult::No;
    }

private:
    // The one test behind source, literal and resolved addresses. A null address matches nothing,
    // not even a suffix of zero bits.
    bool test(const QHostAddress &raw) const {
        if (raw.isNull())
            return false;
        // An IPv4 address mapped into IPv6 is turned into plain IPv4 first. Without this it would
        // count as IPv6 and miss the IPv4 ranges, since isInSubnet gives false across families.
        QHostAddress ip = raw;
        bool isV4 = false;
        const quint32 v4 = raw.toIPv4Address(&isV4);
        if (isV4)
            ip = QHostAddress(v4);
        switch (_kind) {
        case Cidr: return ip.isInSubnet(_subnet.first, _subnet.second);
        case Lan: return isPrivateAddress(ip);
        case Suffix: {
            // The families must agree, since toV6Bytes lays IPv4 out in a 16-byte array and could
            // otherwise be compared with the tail of a real IPv6 address.
            if (ip.protocol() != _subnet.first.protocol())
                return false;
            const Q_IPV6ADDR a = toV6Bytes(ip), b = toV6Bytes(_subnet.first);
            const int total = ip.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            const int offset = 128 - total;
            // Compares bits from the lowest upwards. For IPv4 the offset is 96, so bit 0 gives
            // index 127, which is byte 15 with shift 0, and bit 7 gives index 120, byte 15 with
            // shift 7. A length of 8 thus compares the last octet alone, and a length of 0 accepts
            // any address of the family.
            for (int bit = 0; bit < _subnet.second; ++bit) {
                const int index = offset + total - 1 - bit;
                const int byte = index / 8, shift = 7 - index % 8;
                if (((a[byte] >> shift) & 1) != ((b[byte] >> shift) & 1))
                    return false;
            }
            return true;
        }
        }
        return false;
    }
    // Puts an IPv4 address into the last four bytes and leaves the others zero, so the suffix loop
    // can count from the same end for both families.
    static Q_IPV6ADDR toV6Bytes(const QHostAddress &ip) {
        Q_IPV6ADDR out{};
        if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v = ip.toIPv4Address();
            out[12] = quint8(v >> 24);
            out[13] = quint8(v >> 16);
            out[14] = quint8(v >> 8);
            out[15] = quint8(v);
            return out;
        }
        return ip.toIPv6Address();
    }

    Kind _kind;
    Subnet _subnet;
    bool _source;
    bool _noResolve;
};

// Starts the lookups of one connection afresh when the databases changed since they were made.
GeoLookups &lookups(const ConnMetadata &md, const GeoView &geo) {
    // The cache is written through a const ConnMetadata and is shared by the geo matchers that
    // test this connection, so they must run on the thread that holds it. Dropping the whole
    // struct also clears the done flags, which makes the next test read the new databases.
    if (md.geo.generation != geo.generation()) {
        md.geo = GeoLookups();
        md.geo.generation = geo.generation();
    }
    return md.geo;
}

// GEOIP and SRC-GEOIP with a country code or list name, IP-ASN and SRC-IP-ASN. A destination
// given as a name is looked up first unless the rule says no-resolve; every address it has counts.
class GeoAddressMatcher : public RuleMatcher {
public:
    enum Kind { Country, Asn };
    GeoAddressMatcher(Kind kind, QString code, quint32 asn, bool source, bool noResolve)
        : _kind(kind), _code(code.toUpper()), _asn(asn), _source(source), _noResolve(noResolve) {}

    // Source rules return the default hint, because the country and ASN kinds used here describe
    // the destination.
    IndexHint hint() const override {
        IndexHint h;
        if (_source)
            return h;
        h.kind = _kind == Country ? IndexHint::DestinationCountry : IndexHint::DestinationAsn;
        h.code = _code;
        h.asn = _asn;
        h.noResolve = _noResolve;
        return h;
    }
    // Reports which data this rule will read. It must cover each path of test: an ASN rule needs
    // the ASN database, while a two-letter code needs both the country database and the list of
    // that name, since test falls back to the list when the database is not there.
    void collectGeo(GeoNeeds &needs) const override {
        if (_kind == Asn) {
            needs.asnDb = true;
            return;
        }
        if (_code.size() == 2)
            needs.countryDb = true;
        needs.ipLists.insert(_code.toLower());
    }

    MatchResult match(const ConnMetadata &md, const RuleEnv &env) const override {
        const GeoView *geo = env.geo();
        // This comes before the NeedIp answer, so without geo data the rule gives No and does not
        // cost a name lookup.
        if (!geo)
            return MatchResult::No;
        if (_source)
            return test(md, *geo, {md.sourceIp}, true) ? MatchResult::Yes : MatchResult::No;
        // Returning before test also protects the cache. test stores its destination results once,
        // so running it with the addresses still unknown would store an empty result that later
        // rules would go on using after the lookup.
        if (md.hasDomain() && !md.resolved)
            return _noResolve ? MatchResult::No : MatchResult::NeedIp;
        const QList<QHostAddress> ips = md.hasDomain() ? md.resolvedIps : QList<QHostAddress>{md.destinationIp};
        return test(md, *geo, ips, false) ? MatchResult::Yes : MatchResult::No;
    }

private:
    // Runs the lookup for one side of the connection and compares the result with the rule. The
    // results belong to the side and not to the rule: the first ASN or country rule fills them
    // from all addresses of that side, and later rules only compare, so callers must pass the same
    // addresses each time.
    bool test(const ConnMetadata &md, const GeoView &geo, const QList<QHostAddress> &ips, bool source) const {
        GeoLookups &cache = lookups(md, geo);
        if (_kind == Asn) {
            bool &done = source ? cache.sourceAsnDone : cache.destinationAsnsDone;
            if (!done) {
                // Set before the database is fetched, so a missing database is also remembered and
                // the rules after this one do not ask for it again until the generation changes.
                done = true;
                if (const MmdbFile *db = geo.asnDb()) {
                    for (const QHostAddress &ip : ips) {
                        if (ip.isNull())
                            continue;
                        if (source)
                            cache.sourceAsn = db->asn(ip);
                        else
                            cache.destinationAsns << db->asn(ip);
                    }
                }
            }
            // A name can have addresses in several networks; the destination matches when at least
            // one of them has this number.
            return source ? cache.sourceAsn == _asn : cache.destinationAsns.contains(_asn);
        }
        // Two-letter codes come from "GEOIP.metadb" when it opens; list names from "GEOIP.dat".
        const MmdbFile *db = _code.size() == 2 ? geo.countryDb() : nullptr;
        // Without an opened country database a two-letter code is not a failure: control falls
        // through to the address lists below, where the code is used as a list name.
        if (db) {
            bool &done = source ? cache.sourceCountriesDone : cache.destinationCountriesDone;
            // Countries of all addresses go into one list, so a name with one address in DE and
            // another in FR matches GEOIP,DE as well as GEOIP,FR.
            QStringList &codes = source ? cache.sourceCountries : cache.destinationCountries;
            if (!done) {
                done = true;
                for (const QHostAddress &ip : ips) {
                    if (!ip.isNull())
                        codes << db->countries(ip);
                }
            }
            // This comparison is case-sensitive. The constructor upper-cases the rule's code, so
            // the codes read from the database have to be in upper case too.
            return codes.contains(_code);
        }
        // List membership is not cached in the connection; it is asked again for each rule and
        // address, and stops at the first hit.
        for (const QHostAddress &ip : ips) {
            if (!ip.isNull() && geo.inList(_code, ip))
                return true;
        }
        return false;
    }

    Kind _kind;
    QString _code;
    quint32 _asn;
    bool _source;
    bool _noResolve;
};

// GEOSITE,category[@attribute...]: the host against a site category of "GEOSITE.dat".
class GeoSiteMatcher : public RuleMatcher {
public:
    explicit GeoSiteMatcher(QString category) : _category(std::move(category)) {}

    // Names the category in advance so that it can be loaded; the matcher itself holds just the
    // name and fetches the category from the geo view at match time.
    void collectGeo(GeoNeeds &needs) const override { needs.siteCategories.insert(_category.trimmed().toLower()); }

    MatchResult match(const ConnMetadata &md, const RuleEnv &env) const override {
        const GeoView *geo = env.geo();
        if (!md.hasDomain() || !geo)
            return MatchResult::No;
        // Fetched for each match and not kept in the rule, so the answer comes from the geo view
        // that the current evaluation uses. A category the view does not have gives No.
        const SiteMatcher *matcher = geo->site(_category);
        if (!matcher)
            return MatchResult::No;
        GeoLookups &cache = lookups(md, *geo);
        // The lower-case host without trailing dots is made once per connection and reused by the
        // GEOSITE rules that follow: "Example.COM." becomes "example.com".
        if (!cache.hostKeyDone) {
            cache.hostKeyDone = true;
            cache.hostKey = md.host.toLower().toStdString();
            while (!cache.hostKey.empty() && cache.hostKey.back() == '.')
                cache.hostKey.pop_back();
        }
        return matcher->matches(cache.hostKey) ? MatchResult::Yes : MatchResult::No;
    }

private:
    QString _category;
};

// DST-PORT, SRC-PORT and IN-PORT. The three differ only in which port of the connection is
// compared with the ranges.
class PortMatcher : public RuleMatcher {
public:
    enum Kind { Destination, Source, Inbound };
    PortMatcher(Kind kind, PortRanges ranges) : _kind(kind), _ranges(std::move(ranges)) {}
    IndexHint hint() const override {
        IndexHint h;
        h.kind = IndexHint::Port;
        h.portKind = _kind == Destination ? IndexHint::DestinationPort : _kind == Source ? IndexHint::SourcePort : IndexHint::InboundPort;
        // Points into this matcher, so the hint is usable only while the rule that gave it is
        // alive.
        h.ports = &_ranges;
        return h;
    }
    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        const quint16 port = _kind == Destination ? md.destinationPort
                             : _kind == Source    ? md.sourcePort
                                                  : md.inPort;
        return _ranges.contains(port) ? MatchResult::Yes : MatchResult::No;
    }

private:
    Kind _kind;
    PortRanges _ranges;
};

// IN-TYPE, IN-USER, IN-NAME and NETWORK: a "/"-separated list compared without case.
class FieldMatcher : public RuleMatcher {
public:
    enum Kind { InType, InUser, InName, Network };
    FieldMatcher(Kind kind, const QString &list) : _kind(kind) {
        // Empty parts are skipped and spaces trimmed, so "alice / bob/" gives the two values alice
        // and bob. A list with no parts left, such as "/", gives an empty set, which matches
        // nothing.
        for (const QString &v : list.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            _values.insert(v.trimmed().toLower());
    }
    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        QString value;
        switch (_kind) {
        case InType: value = md.inType; break;
        case InUser: value = md.inUser; break;
        case InName: value = md.inName; break;
        case Network: value = md.network; break;
        }
        return _values.contains(value.toLower()) ? MatchResult::Yes : MatchResult::No;
    }

private:
    Kind _kind;
    QSet<QString> _values;
};

// PROCESS-NAME and PROCESS-PATH (exact, pattern or wildcard): the executable of the local process
// behind the connection. A connection whose process is not known matches none of them.
class ProcessMatcher : public RuleMatcher {
public:
    // The pattern decides the mode: when re is null the value is compared with exact, otherwise
    // exact is kept but not read by match.
    ProcessMatcher(bool path, QString exact, std::shared_ptr<const BoundedRegex> re)
        : _path(path), _exact(std::move(exact)), _re(std::move(re)) {}
    // Tells the owner of the rules that the process has to be known. Router::route fills the
    // process fields before the rules are evaluated.
    void collectGeo(GeoNeeds &needs) const override { needs.process = true; }
    MatchResult match(const ConnMetadata &md, const RuleEnv &) const override {
        const QString &value = _path ? md.processPath : md.process;
        // Checked before the pattern, because a pattern such as ".*" would also accept an empty
        // value.
        if (value.isEmpty())
            return MatchResult::No;
        if (_re)
            return _re->matches(value.toUtf8().toStdString()) ? MatchResult::Yes : MatchResult::No;
        // Unlike the host and field tests, this comparison keeps upper and lower case apart.
        return value == _exact ? MatchResult::Yes : MatchResult::No;
    }

private:
    bool _path;
    QString _exact;
    std::shared_ptr<const BoundedRegex> _re;
};

// Stands in for the undecidable types, so that a configuration that uses them still compiles.
class NeverMatcher : public RuleMatcher {
public:
    MatchResult match(const ConnMetadata &, const RuleEnv &) const override { return MatchResult::No; }
};

// The matcher of MATCH. It needs neither an address nor a database, so it ends the evaluation
// wherever it is reached.
class AlwaysMatcher : public RuleMatcher {
public:
    MatchResult match(const ConnMetadata &, const RuleEnv &) const override { return MatchResult::Yes; }
};

// Combines nested conditions for AND, OR and NOT while passing on the need for an address. build
// guarantees at least one part, and exactly one for NOT; an AND without parts would match
// everything.
class LogicMatcher : public RuleMatcher {
public:
    enum Kind { And, Or, Not };
    LogicMatcher(Kind kind, std::vector<RuleMatcherPtr> parts) : _kind(kind), _parts(std::move(parts)) {}
    // Passed down to the parts, since a geo or process condition may sit inside nested logic and
    // its data would otherwise not be asked for.
    void collectGeo(GeoNeeds &needs) const override {
        for (const auto &p : _parts)
            p->collectGeo(needs);
    }
    MatchResult match(const ConnMetadata &md, const RuleEnv &env) const override {
        switch (_kind) {
        case And:
            for (const auto &p : _parts) {
                const MatchResult r = p->match(md, env);
                // Stops at the first part that is not Yes, and NeedIp counts as such. The order
                // matters for cost: with an IP-CIDR part before a NETWORK part, a name is looked
                // up even if the network does not fit; the other way round, the NETWORK part gives
                // No first.
                if (r != MatchResult::Yes)
                    return r;
            }
            return MatchResult::Yes;
        case Or: {
            bool needIp = false;
            for (const auto &p : _parts) {
                const MatchResult r = p->match(md, env);
                if (r == MatchResult::Yes)
                    return r;
                // An open part does not end the search, because a later Yes settles the OR without
                // a lookup. NeedIp is returned only when no part said Yes.
                needIp = needIp || r == MatchResult::NeedIp;
            }
            return needIp ? MatchResult::NeedIp : MatchResult::No;
        }
        case Not: {
            const MatchResult r = _parts.front()->match(md, env);
            // An unknown result must stay unknown. Turning NeedIp into Yes would match before the
            // address had been tested.
            if (r == MatchResult::NeedIp)
                return r;
            return r == MatchResult::Yes ? MatchResult::No : MatchResult::Yes;
        }
        }
        return MatchResult::No;
    }

private:
    Kind _kind;
    std::vector<RuleMatcherPtr> _parts;
};

// RULE-SET: hands the test to the environment under the provider's name, so the rule holds no copy
// of the set's contents.
class RuleSetMatcher : public RuleMatcher {
public:
    RuleSetMatcher(QString name, bool noResolve) : _name(std::move(name)), _noResolve(noResolve) {}
    MatchResult match(const ConnMetadata &md, const RuleEnv &env) const override {
        const MatchResult r = env.matchRuleSet(_name, md);
        // A no-resolve on the rule covers the whole set: an entry that would want a lookup counts
        // as not matching. A Yes found without the address still stands.
        if (r == MatchResult::NeedIp && _noResolve)
            return MatchResult::No;
        return r;
    }

private:
    QString _name;
    bool _noResolve;
};

// Reads a range, or a single address as a range of one, with prefix 32 for IPv4 and 128 for IPv6.
// The type is passed in for the error text alone.
Subnet parseSubnet(const QString &text, const QString &type) {
    Subnet subnet = QHostAddress::parseSubnet(text);
    if (subnet.first.isNull()) {
        const QHostAddress single(text);
        if (single.isNull())
            throw ConfigError(QStringLiteral("%1: '%2' is not an address range").arg(type, text));
        subnet = {single, single.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    return subnet;
}

// One rule after splitting and before any check. Fields absent from the line are left empty, and
// the callers decide whether that is an error.
struct SplitLine {
    QString type;
    QString payload;
    QString target;
    QStringList params;
};

// withTarget is true for a whole rule line and false for a nested condition, which has no target;
// the flag shifts where the parameters begin. Types are upper-cased, so they may be written in any
// case, while payloads and targets keep theirs.
SplitLine splitParts(const QString &line, bool withTarget) {
    QStringList parts = line.split(QLatin1Char(','));
    for (QString &p : parts)
        p = p.trimmed();
    SplitLine out;
    out.type = parts.value(0).toUpper();
    QStringList rest = parts.mid(1);
    // MATCH has no payload, so its first field is already the target.
    if (out.type == QLatin1String("MATCH")) {
        if (withTarget)
            out.target = rest.value(0);
        return out;
    }
    if (commaPayloadTypes.contains(out.type)) {
        // AND,((NETWORK,UDP),(DST-PORT,443)),REJECT is first cut at all its commas. Taking the
        // last piece gives the target REJECT, and joining the rest with commas restores the
        // payload ((NETWORK,UDP),(DST-PORT,443)).
        if (withTarget && !rest.isEmpty())
            out.target = rest.takeLast();
        out.payload = rest.join(QLatin1Char(','));
        return out;
    }
    out.payload = rest.value(0);
    int next = 1;
    if (withTarget)
        out.target = rest.value(next++);
    out.params = rest.mid(next);
    return out;
}

// Picks and fills the matcher for one split rule or condition. It does not look at the target,
// which compileLine checks. Errors do not name the whole line; compileLine adds that.
RuleMatcherPtr build(const SplitLine &s, const RuleNames &names, QStringList *notes) {
    const QString &type = s.type;
    const QString &payload = s.payload;
    const bool noResolve = s.params.contains(QStringLiteral("no-resolve"));
    // With src the plain address types test the source, so IP-CIDR with src works like
    // SRC-IP-CIDR. Types that have no use for these parameters ignore them without an error.
    const bool src = s.params.contains(QStringLiteral("src"));
    auto needPayload = [&] {
        if (payload.isEmpty())
            throw ConfigError(QStringLiteral("%1 needs a value").arg(type));
    };
    // Held as non-const so that type and payload can be set at the end; the caller receives it as
    // a RuleMatcherPtr.
    std::shared_ptr<RuleMatcher> m;
    if (type == QLatin1String("MATCH")) {
        m = std::make_shared<AlwaysMatcher>();
    } else if (type == QLatin1String("DOMAIN")) {
        needPayload();
        m = std::make_shared<DomainMatcher>(DomainMatcher::Exact, payload);
    } else if (type == QLatin1String("DOMAIN-SUFFIX")) {
        needPayload();
        m = std::make_shared<DomainMatcher>(DomainMatcher::Suffix, payload);
    } else if (type == QLatin1String("DOMAIN-KEYWORD")) {
        needPayload();
        m = std::make_shared<DomainMatcher>(DomainMatcher::Keyword, payload);
    } else if (type == QLatin1String("DOMAIN-REGEX") || type == QLatin1String("DOMAIN-WILDCARD")) {
        needPayload();
        const bool wildcard = type == QLatin1String("DOMAIN-WILDCARD");
        QString error;
        auto re = BoundedRegex::compile(wildcard ? QRegularExpression::wildcardToRegularExpression(payload) : payload, &error);
        if (!re)
            throw ConfigError(QStringLiteral("%1: invalid pattern '%2': %3").arg(type, payload, error));
        // The literal of a wildcard is taken from the text as written and not from the regular
        // expression it was translated into.
        m = std::make_shared<RegexMatcher>(std::move(re), wildcard ? BoundedRegex::requiredWildcardLiteral(payload)
                                                                   : BoundedRegex::requiredLiteral(payload));
    } else if (type == QLatin1String("IP-CIDR") || type == QLatin1String("IP-CIDR6") ||
               type == QLatin1String("SRC-IP-CIDR")) {
        needPayload();
        m = std::make_shared<AddressMatcher>(AddressMatcher::Cidr, parseSubnet(payload, type),
                                             src || type == QLatin1String("SRC-IP-CIDR"), noResolve);
    } else if (type == QLatin1String("IP-SUFFIX") || type == QLatin1String("SRC-IP-SUFFIX")) {
        needPayload();
        // The low bits are the point here, so the address is kept as written (not masked).
        const int slash = payload.indexOf(QLatin1Char('/'));
        const QHostAddress address(slash < 0 ? payload : payload.left(slash));
        bool ok = slash < 0;
        // Without a slash the whole address is compared. With one, toInt sets ok, so text that is
        // not a number is refused below together with a length outside the family's width: 40 is
        // valid for IPv6 but not for IPv4.
        int bits = ok ? (address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128) : payload.mid(slash + 1).toInt(&ok);
        const int maxBits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        if (address.isNull() || !ok || bits < 0 || bits > maxBits)
            throw ConfigError(QStringLiteral("%1: '%2' is not an address suffix").arg(type, payload));
        m = std::make_shared<AddressMatcher>(AddressMatcher::Suffix, Subnet{address, bits},
                                             src || type == QLatin1String("SRC-IP-SUFFIX"), noResolve);
    } else if (type == QLatin1String("GEOIP") || type == QLatin1String("SRC-GEOIP")) {
        needPayload();
        const QString code = payload.toUpper();
        // These two names are answered from the fixed ranges in isPrivateAddress, so they work
        // without any geo database.
        if (code == QLatin1String("LAN") || code == QLatin1String("PRIVATE")) {
            m = std::make_shared<AddressMatcher>(AddressMatcher::Lan, Subnet{}, src || type == QLatin1String("SRC-GEOIP"),
                                                 noResolve);
        } else {
            m = std::make_shared<GeoAddressMatcher>(GeoAddressMatcher::Country, code, 0,
                                                    src || type == QLatin1String("SRC-GEOIP"), noResolve);
        }
    } else if (type == QLatin1String("IP-ASN") || type == QLatin1String("SRC-IP-ASN")) {
        needPayload();
        bool ok = false;
        const quint32 asn = payload.toUInt(&ok);
        // toUInt also fails on a sign or on a value beyond 32 bits. Zero is refused, so it cannot
        // be used to match addresses without a known number.
        if (!ok || asn == 0)
            throw ConfigError(QStringLiteral("%1: '%2' is not an AS number").arg(type, payload));
        m = std::make_shared<GeoAddressMatcher>(GeoAddressMatcher::Asn, QString(), asn,
                                                src || type == QLatin1String("SRC-IP-ASN"), noResolve);
    } else if (type == QLatin1String("GEOSITE")) {
        needPayload();
        // The part before the first "@" is the category, and here it would be empty.
        if (payload.startsWith(QLatin1Char('@')))
            throw ConfigError(QStringLiteral("GEOSITE: '%1' names no category").arg(payload));
        m = std::make_shared<GeoSiteMatcher>(payload);
    } else if (type == QLatin1String("DST-PORT") || type == QLatin1String("SRC-PORT") ||
               type == QLatin1String("IN-PORT")) {
        PortRanges ranges;
        if (!ranges.parse(payload))
            throw ConfigError(QStringLiteral("%1: '%2' is not a port or port range").arg(type, payload));
        m = std::make_shared<PortMatcher>(type == QLatin1String("DST-PORT")   ? PortMatcher::Destination
                                          : type == QLatin1String("SRC-PORT") ? PortMatcher::Source
                                                                              : PortMatcher::Inbound,
                                          ranges);
    } else if (type == QLatin1String("IN-TYPE") || type == QLatin1String("IN-USER") ||
               type == QLatin1String("IN-NAME") || type == QLatin1String("NETWORK")) {
        needPayload();
        const FieldMatcher::Kind kind = type == QLatin1String("IN-TYPE")   ? FieldMatcher::InType
                                        : type == QLatin1String("IN-USER") ? FieldMatcher::InUser
                                        : type == QLatin1String("IN-NAME") ? FieldMatcher::InName
                                                                           : FieldMatcher::Network;
        // FieldMatcher could take a list, but NETWORK accepts just one of the two names, so
        // "tcp/udp" is an error.
        if (kind == FieldMatcher::Network) {
            const QString n = payload.toLower();
            if (n != QLatin1String("tcp") && n != QLatin1String("udp"))
                throw ConfigError(QStringLiteral("NETWORK: '%1' is neither TCP nor UDP").arg(payload));
        }
        m = std::make_shared<FieldMatcher>(kind, payload);
    } else if (type == QLatin1String("AND") || type == QLatin1String("OR") || type == QLatin1String("NOT")) {
        needPayload();
        std::vector<RuleMatcherPtr> parts;
        // Recurses through compileCondition, so conditions may be nested to further levels and
        // their notes end up in the same list. An error in a nested part abandons the whole rule.
        for (const QString &sub : RuleCompiler::splitLogicPayload(payload))
            parts.push_back(RuleCompiler::compileCondition(sub, names, notes));
        if (parts.empty())
            throw ConfigError(QStringLiteral("%1 needs at least one condition").arg(type));
        if (type == QLatin1String("NOT") && parts.size() != 1)
            throw ConfigError(QStringLiteral("NOT takes exactly one condition"));
        m = std::make_shared<LogicMatcher>(type == QLatin1String("AND")  ? LogicMatcher::And
                                           : type == QLatin1String("OR") ? LogicMatcher::Or
                                                                         : LogicMatcher::Not,
                                           std::move(parts));
    } else if (type == QLatin1String("RULE-SET")) {
        needPayload();
        // Checked while compiling, so a misspelt provider name stops the configuration instead of
        // being met later as a set that cannot be found.
        if (!names.ruleSets.contains(payload))
            throw ConfigError(QStringLiteral("rule provider '%1' not found").arg(payload));
        m = std::make_shared<RuleSetMatcher>(payload, noResolve);
    } else if (processTypes.contains(type)) {
        needPayload();
        const bool path = type.startsWith(QLatin1String("PROCESS-PATH"));
        std::shared_ptr<const BoundedRegex> re;
        if (type.endsWith(QLatin1String("-REGEX")) || type.endsWith(QLatin1String("-WILDCARD"))) {
            QString error;
            const bool wildcard = type.endsWith(QLatin1String("-WILDCARD"));
            // A path wildcard's "*" stays inside one folder.
            re = BoundedRegex::compile(wildcard ? QRegularExpression::wildcardToRegularExpression(payload) : payload, &error);
            if (!re)
                throw ConfigError(QStringLiteral("%1: invalid pattern '%2': %3").arg(type, payload, error));
        }
        // For the exact types re is still null here, which is what makes the matcher compare with
        // the payload.
        m = std::make_shared<ProcessMatcher>(path, payload, std::move(re));
    } else if (undecidableTypes.contains(type)) {
        needPayload();
        // The list is optional; a caller that passes null gets the rule without the note.
        if (notes)
            *notes << QStringLiteral("rule type %1 cannot be decided by this core; it never matches").arg(type);
        m = std::make_shared<NeverMatcher>();
    } else if (type == QLatin1String("SUB-RULE")) {
        // compileLine handles a SUB-RULE line before it calls build, so this is reached for one
        // nested inside another condition.
        throw ConfigError(QStringLiteral("SUB-RULE cannot be used as a condition"));
    } else {
        throw ConfigError(QStringLiteral("unknown rule type '%1'").arg(type));
    }
    // Router reports these two as the rule of its decision, so they hold the configured type and
    // payload and not the normalised value inside the matcher.
    m->type = type;
    m->payload = payload;
    return m;
}

} // namespace

// Targets that exist without being configured. The comparison is case-sensitive, unlike that of
// rule types, so "direct" is accepted only if a configured target has that name.
bool RuleCompiler::isBuiltinTarget(const QString &name) {
    return name == QLatin1String("DIRECT") || name == QLatin1String("REJECT") ||
           name == QLatin1String("REJECT-DROP") || name == QLatin1String("PASS") ||
           name == QLatin1String("COMPATIBLE");
}

// Splits the payload of AND, OR or NOT into its conditions. The outer pair is removed first, so
// ((NETWORK,UDP),(DST-PORT,443)) leaves (NETWORK,UDP),(DST-PORT,443), and the result is
// NETWORK,UDP and DST-PORT,443. For "()" the list is empty, which build refuses.
QStringList RuleCompiler::splitLogicPayload(const QString &payload) {
    QString body = payload.trimmed();
    if (!body.startsWith(QLatin1Char('(')) || !body.endsWith(QLatin1Char(')')))
        throw ConfigError(QStringLiteral("logic rule payload '%1' must be enclosed in parentheses").arg(payload));
    body = body.mid(1, body.size() - 2);
    QStringList out;
    int depth = 0;
    int start = -1;
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == QLatin1Char('(')) {
            // Only an outermost group sets the start. Deeper parentheses are copied with the text
            // around them and are split when that condition is compiled. Those inside a regular
            // expression are counted as well, so they have to balance.
            if (depth == 0)
                start = i + 1;
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
            if (depth < 0)
                throw ConfigError(QStringLiteral("unbalanced parentheses in '%1'").arg(payload));
            if (depth == 0)
                out << body.mid(start, i - start).trimmed();
        } else if (depth == 0 && c != QLatin1Char(',') && !c.isSpace()) {
            // Between groups only commas and spaces may stand. This also catches a missing outer
            // pair: (NETWORK,UDP),(DST-PORT,443) loses its first and last parenthesis above, and
            // the N is then found at depth 0.
            throw ConfigError(QStringLiteral("unexpected text in logic rule payload '%1'").arg(payload));
        }
    }
    if (depth != 0)
        throw ConfigError(QStringLiteral("unbalanced parentheses in '%1'").arg(payload));
    return out;
}

// Compiles a condition that has no target of its own, as used inside logic rules and SUB-RULE.
RuleMatcherPtr RuleCompiler::compileCondition(const QString &text, const RuleNames &names, QStringList *notes) {
    return build(splitParts(text, false), names, notes);
}

// Compiles one full rule line. The target is checked before the matcher is built, so a line with
// both an unknown target and a bad payload is reported for its target. The result has either
// target or subRule set, not both.
CompiledRule RuleCompiler::compileLine(const QString &line, const RuleNames &names, QStringList *notes) {
    const SplitLine s = splitParts(line, true);
    if (s.type.isEmpty())
        throw ConfigError(QStringLiteral("empty rule"));
    CompiledRule rule;
    rule.line = line.trimmed();
    if (s.target.isEmpty())
        throw ConfigError(QStringLiteral("rule '%1' has no target").arg(rule.line));
    if (s.type == QLatin1String("SUB-RULE")) {
        // For SUB-RULE the last field names a set of rules instead of a proxy, so it is looked up
        // among the sub-rule sets and not among the targets.
        if (!names.subRuleSets.contains(s.target))
            throw ConfigError(QStringLiteral("rule '%1': sub-rule set '%2' not found").arg(rule.line, s.target));
        // The condition is written in one pair of parentheses: SUB-RULE,(NETWORK,TCP),name.
        const QString payload = s.payload.trimmed();
        // The minimum of three characters refuses "()", which has no condition inside. Removing
        // one pair turns (NETWORK,TCP) into NETWORK,TCP, which compileCondition can read.
        if (!payload.startsWith(QLatin1Char('(')) || !payload.endsWith(QLatin1Char(')')) || payload.size() < 3)
            throw ConfigError(QStringLiteral("rule '%1': SUB-RULE takes one condition in parentheses").arg(rule.line));
        try {
            rule.matcher = compileCondition(payload.mid(1, payload.size() - 2), names, notes);
        } catch (const ConfigError &e) {
            // The inner error knows just its own condition, so it is thrown again with the full
            // line in front to let the user find it.
            throw ConfigError(QStringLiteral("rule '%1': %2").arg(rule.line, e.message()));
        }
        rule.subRule = s.target;
        return rule;
    }
    if (!isBuiltinTarget(s.target) && !names.targets.contains(s.target))
        throw ConfigError(QStringLiteral("rule '%1': proxy '%2' not found").arg(rule.line, s.target));
    try {
        rule.matcher = build(s, names, notes);
    } catch (const ConfigError &e) {
        throw ConfigError(QStringLiteral("rule '%1': %2").arg(rule.line, e.message()));
    }
    rule.target = s.target;
    return rule;
}

// Decides what GEOIP,LAN and GEOIP,PRIVATE match. The ranges go beyond private networks: loopback,
// link-local, shared and multicast addresses count too. A null address gives false.
bool isPrivateAddress(const QHostAddress &raw) {
    QHostAddress ip = raw;
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    if (isV4)
        ip = QHostAddress(v4);
    static const QList<QPair<QHostAddress, int>> ranges = {
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),     QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")), QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")), QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")), QHostAddress::parseSubnet(QStringLiteral("224.0.0.0/4")),
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),       QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),     QHostAddress::parseSubnet(QStringLiteral("ff00::/8")),
    };
    for (const auto &r : ranges) {
        // Both families share one list, because isInSubnet gives false when the range is of the
        // other family. The mapped form has to be unwrapped above for the IPv4 entries to apply.
        if (ip.isInSubnet(r.first, r.second))
            return true;
    }
    return false;
}
