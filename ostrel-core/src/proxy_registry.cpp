/*
 * Keeps the proxies, the groups and the proxies brought by providers, and works out which of them
 * a target name leads to. load() and setProviderProxies() replace the definitions, rebuildIndex()
 * makes the lookups match them, and changed() drops the derived tables and tells the owner.
 * Selections and recorded delays steer now() and alive(), which choose a group's member. The same
 * resolution code runs over the live registry and over GroupRoutes, a snapshot with its own copies
 * that connections can hold while the registry moves on. writeProxies() turns the current state
 * into JSON text.
 */
#include "proxy_registry.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kDirect = QStringLiteral("DIRECT");
const QString kReject = QStringLiteral("REJECT");
const QString kGlobal = QStringLiteral("GLOBAL");
const QString kFallbackTestUrl = QStringLiteral("https://www.gstatic.com/generate_204");

bool builtin(const QString &name) {
    return name == kDirect || name == kReject || name == QLatin1String("REJECT-DROP") ||
           name == QLatin1String("COMPATIBLE") || name == QLatin1String("PASS");
}

// Meant for names that builtin() accepts: anything not matched here falls through to "Reject".
QString builtinType(const QString &name) {
    if (name == kDirect || name == QLatin1String("COMPATIBLE"))
        return QStringLiteral("Direct");
    if (name == QLatin1String("PASS"))
        return QStringLiteral("Pass");
    if (name == QLatin1String("REJECT-DROP"))
        return QStringLiteral("RejectDrop");
    return QStringLiteral("Reject");
}

// Packs the first 8 bytes of the MD5 digest into a number, the first byte highest. It depends on
// the text alone, so a host keeps its load-balance member across restarts; qHash would not promise
// that, as its seed varies between processes.
quint64 hashText(const QString &text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | quint8(digest.at(i));
    return v;
}

} // namespace

// Replaces the definitions but keeps recorded delays and load-balance counters, which are stored
// by name. The order matters: the index must be rebuilt before selections are checked, because
// group() and members() read from it.
void ProxyRegistry::load(const CoreConfig &config) {
    _proxies = config.proxies;
    _groups = config.groups;
    // Provider content of providers that still exist stays until they load again.
    // Providers keep the configuration's order whatever order they load in.
    std::vector<std::pair<QString, std::vector<ProxyDef>>> kept;
    for (const ProviderDef &p : config.proxyProviders) {
        // Each configured provider gets a slot even when it has no content yet.
        // setProviderProxies() later fills the slot in place, which is what keeps the order.
        kept.emplace_back(p.name, std::vector<ProxyDef>{});
        for (auto &entry : _providerProxies) {
            if (entry.first == p.name)
                kept.back().second = entry.second;
        }
    }
    _providerProxies = std::move(kept);
    bool hasGlobal = false;
    for (const GroupDef &g : _groups)
        hasGlobal = hasGlobal || g.name == kGlobal;
    // Without a GLOBAL group in the configuration one is made that offers the two built-ins, the
    // groups, the proxies and all provider content. A configured GLOBAL is used as it stands.
    if (!hasGlobal) {
        GroupDef global;
        global.name = kGlobal;
        global.kind = GroupKind::Select;
        global.proxies = {kDirect, kReject};
        for (const GroupDef &g : config.groups)
            global.proxies << g.name;
        for (const ProxyDef &p : config.proxies)
            global.proxies << p.name;
        global.includeAllProviders = true;
        _groups.push_back(global);
    }
    rebuildIndex();
    _groupTable.reset();
    // Selections survive a reload while the group and the member still exist.
    for (auto it = _selected.begin(); it != _selected.end();) {
        const GroupDef *g = group(it.key());
        // Because provider content was carried over above, a selected provider proxy is still a
        // member here and its selection is kept.
        if (!g || (!it.value().isEmpty() && !members(*g).contains(it.value())))
            it = _selected.erase(it);
        else
            ++it;
    }
    // Automatic url-test choices start over: now() answers the first member until
    // refreshComputed() picks from the delays again.
    _current.clear();
    changed(true, true);
}

// Has to follow every change that can alter a resolution, since routes() hands out the cached
// snapshot until it is reset here. The flag now goes on to the callback as it is: true for new
// definitions and selections, false for changes that come from delay results. The copied proxy
// table is dropped only if proxies changed, which spares copying them after a mere selection.
void ProxyRegistry::changed(bool now, bool proxies) {
    _routes.reset();
    if (proxies)
        _proxyTable.reset();
    if (_changed)
        _changed(now);
}

// The proxy index holds pointers into _proxies and _providerProxies, so it must be rebuilt
// whenever either is replaced, before the next lookup. The member lists are cleared with it, as
// they are computed from the same data.
void ProxyRegistry::rebuildIndex() {
    _members.clear();
    _proxyIndex.clear();
    _groupIndex.clear();
    for (const ProxyDef &p : _proxies)
        _proxyIndex.insert(p.name, &p);
    for (const auto &entry : _providerProxies) {
        for (const ProxyDef &p : entry.second) {
            // The first holder of a name keeps it: a configured proxy goes before a provider's,
            // and an earlier provider before a later one.
            if (!_proxyIndex.contains(p.name))
                _proxyIndex.insert(p.name, &p);
        }
    }
    for (int i = 0; i < int(_groups.size()); ++i)
        _groupIndex.insert(_groups[i].name, i);
}

// Takes the full new list of one provider; proxies missing from it are gone. Selections are not
// pruned here: now() passes over a chosen name that is no longer a member and follows it again if
// a later list brings it back.
void ProxyRegistry::setProviderProxies(const QString &provider, std::vector<ProxyDef> proxies) {
    for (ProxyDef &p : proxies)
        p.provider = provider;
    bool replaced = false;
    for (auto &entry : _providerProxies) {
        if (entry.first == provider) {
            entry.second = std::move(proxies);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        _providerProxies.emplace_back(provider, std::move(proxies));
    rebuildIndex();
    changed(true, true);
}

QString ProxyRegistry::defaultTestUrl() const {
    return _defaultTestUrl.trimmed().isEmpty() ? kFallbackTestUrl : _defaultTestUrl.trimmed();
}

const ProxyDef *ProxyRegistry::proxy(const QString &name) const { return _proxyIndex.value(name, nullptr); }

const GroupDef *ProxyRegistry::group(const QString &name) const {
    const auto it = _groupIndex.find(name);
    return it == _groupIndex.end() ? nullptr : &_groups[*it];
}

// Includes the built-in names, which have no definition. changeSelection() uses this to tell a
// name that is not a group from one that is unknown.
bool ProxyRegistry::exists(const QString &name) const {
    return builtin(name) || proxy(name) || group(name);
}

QStringList ProxyRegistry::providerProxyNames(const QString &provider) const {
    QStringList out;
    for (const auto &entry : _providerProxies) {
        if (entry.first == provider) {
            for (const ProxyDef &p : entry.second)
                out << p.name;
        }
    }
    return out;
}

std::vector<ProxyDef> ProxyRegistry::providerProxies(const QString &provider) const {
    for (const auto &entry : _providerProxies) {
        if (entry.first == provider)
            return entry.second;
    }
    return {};
}

QStringList ProxyRegistry::members(const GroupDef &g) const {
    // Only the registry's own groups are cached: a definition from elsewhere is computed afresh.
    if (group(g.name) != &g)
        return computeMembers(g);
    return memberCache(g).list;
}

// Fills the entry on first use and keeps it until rebuildIndex(). This const call writes to the
// cache, so calls from several threads at once would collide. Use the returned reference before
// anything else can insert into or clear the cache.
const ProxyRegistry::MemberCache &ProxyRegistry::memberCache(const GroupDef &g) const {
    auto it = _members.find(g.name);
    if (it == _members.end()) {
        MemberCache entry;
        entry.list = computeMembers(g);
        entry.set = QSet<QString>(entry.list.begin(), entry.list.end());
        it = _members.insert(g.name, std::move(entry));
    }
    return *it;
}

// Lists the group's own entries first, then the configured proxies, then those of the providers.
// The filters apply only to the added names, so a proxy written out in the group stays even if a
// filter would exclude it. With proxies [a], provider names [a, b, c] and an exclude filter of c,
// the result is [a, b].
QStringList ProxyRegistry::computeMembers(const GroupDef &g) const {
    QStringList out = g.proxies;
    QStringList extra;
    if (g.includeAll || g.includeAllProxies) {
        for (const ProxyDef &p : _proxies)
            extra << p.name;
    }
    QStringList providers = g.use;
    if (g.includeAll || g.includeAllProviders) {
        for (const auto &entry : _providerProxies)
            providers << entry.first;
    }
    // A provider that is both named in use and included with all the others contributes once, at
    // its first position.
    providers.removeDuplicates();
    for (const QString &provider : providers)
        extra << providerProxyNames(provider);
    const QRegularExpression filter(g.filter);
    const QRegularExpression exclude(g.excludeFilter);
    for (const QString &name : extra) {
        if (!g.filter.isEmpty() && !filter.match(name).hasMatch())
            continue;
        if (!g.excludeFilter.isEmpty() && exclude.match(name).hasMatch())
            continue;
        if (!g.excludeType.isEmpty()) {
            const ProxyDef *p = proxy(name);
            // A name without a definition has no type to exclude and is let through.
            if (p && g.excludeType.contains(p->type))
                continue;
        }
        out << name;
    }
    // Keeps the first occurrence of each name, so the order of the explicit entries wins.
    out.removeDuplicates();
    return out;
}

QString ProxyRegistry::testUrl(const GroupDef &g) const {
    return g.url.trimmed().isEmpty() ? defaultTestUrl() : g.url.trimmed();
}

// Only a negative delay is a failure. A member that was never tested has 0 and is treated as
// usable.
bool ProxyRegistry::failed(const QString &name, const QString &url) const { return lastDelay(name, url) < 0; }

// The member the group uses at present, or the empty text if it has none or its kind has no single
// choice. Stored names are checked against the member list each time, because providers can take
// members away after a choice was made.
QString ProxyRegistry::now(const GroupDef &g) const {
    const QStringList list = members(g);
    if (list.isEmpty())
        return {};
    const QString chosen = _selected.value(g.name);
    switch (g.kind) {
    case GroupKind::Select:
        return list.contains(chosen) ? chosen : list.first();
    case GroupKind::UrlTest: {
        // A pinned member is kept here even if its last test failed; the fallback case below
        // leaves a failed pin and tries the members in order.
        if (list.contains(chosen))
            return chosen;
        const QString current = _current.value(g.name);
        return list.contains(current) ? current : list.first();
    }
    case GroupKind::Fallback: {
        const QString url = testUrl(g);
        if (list.contains(chosen) && !failed(chosen, url))
            return chosen;
        for (const QString &m : list) {
            if (!failed(m, url))
                return m;
        }
        // With all members failed the first one is used, so that a connection is still attempted.
        return list.first();
    }
    case GroupKind::LoadBalance:
    case GroupKind::Relay:
        return {};
    }
    return {};
}

// Picks the fastest tested member of a url-test group, but moves away from the current one only
// for a gain beyond the tolerance. With a best of 100 ms and a tolerance of 50, a current member
// at 140 ms stays and one at 160 ms is replaced. A current member that failed, was not tested or
// left the group has no such protection.
void ProxyRegistry::refreshComputed(const GroupDef &g) {
    if (g.kind != GroupKind::UrlTest)
        return;
    const QStringList list = members(g);
    const QString url = testUrl(g);
    QString best;
    int bestDelay = 0;
    for (const QString &m : list) {
        const int d = lastDelay(m, url);
        // Skips failures (below 0) and untested members (0). Among equal delays the earlier member
        // wins.
        if (d > 0 && (bestDelay == 0 || d < bestDelay)) {
            best = m;
            bestDelay = d;
        }
    }
    // With no successful test there is nothing to compare, and the previous choice stays.
    if (best.isEmpty())
        return;
    const QString current = _current.value(g.name);
    const int currentDelay = list.contains(current) ? lastDelay(current, url) : 0;
    if (currentDelay > 0 && currentDelay <= bestDelay + g.toleranceMs)
        return;
    if (_current.value(g.name) == best)
        return;
    _current.insert(g.name, best);
    changed(false);
}

// Works on the delays already stored, so recordDelay() has to come first. Only groups that test
// with this very URL are looked at, as delays are kept separately for each URL.
void ProxyRegistry::refreshAfterDelay(const QString &name, const QString &url) {
    for (const GroupDef &g : _groups) {
        if (g.kind == GroupKind::UrlTest && memberCache(g).set.contains(name) && testUrl(g) == url)
            refreshComputed(g);
    }
}

// Answers the empty text on success. A pin is stored even for a url-test group that would choose
// otherwise, and now() then prefers it.
QString ProxyRegistry::changeSelection(const QString &groupName, const QString &proxyName) {
    const GroupDef *g = group(groupName);
    if (!g)
        return exists(groupName) ? QStringLiteral("'%1' is not a proxy group").arg(groupName)
                                 : QStringLiteral("proxy group '%1' not found").arg(groupName);
    switch (g->kind) {
    case GroupKind::Select:
        // A select group has no way to clear its choice: the empty name is refused like any other
        // that is not a member.
        if (!members(*g).contains(proxyName))
            return QStringLiteral("proxy '%1' is not in group '%2'").arg(proxyName, groupName);
        _selected.insert(groupName, proxyName);
        changed(true);
        return {};
    case GroupKind::UrlTest:
    case GroupKind::Fallback:
        // A pin that the group follows until it is cleared with the empty name.
        if (proxyName.isEmpty()) {
            _selected.remove(groupName);
            changed(true);
            return {};
        }
        if (!members(*g).contains(proxyName))
            return QStringLiteral("proxy '%1' is not in group '%2'").arg(proxyName, groupName);
        _selected.insert(groupName, proxyName);
        changed(true);
        return {};
    case GroupKind::LoadBalance:
    case GroupKind::Relay:
        return QStringLiteral("proxy group '%1' (%2) has no selection").arg(groupName, g->typeText());
    }
    return {};
}

// Entries that no longer fit are passed over without a message. A member that comes from a
// provider is accepted only once that provider's content is present, so the providers should be
// loaded before this is called.
void ProxyRegistry::applySelectedMap(const QMap<QString, QString> &selected) {
    for (auto it = selected.begin(); it != selected.end(); ++it)
        changeSelection(it.key(), it.value());
}

// Appends a result and drops the oldest beyond historySize. A negative delay records a failure.
void ProxyRegistry::recordDelay(const QString &name, const QString &url, int delay) {
    auto &history = _delays[name][url];
    // Read before the push, while back() is still the previous result.
    const bool failedBefore = !history.empty() && history.back().delay < 0;
    history.push_back({QDateTime::currentMSecsSinceEpoch(), delay});
    if (history.size() > historySize)
        history.erase(history.begin());
    // Fallback and load-balance groups skip failed members.
    if (failedBefore != (delay < 0) || history.size() == 1)
        changed(false);
}

// 0 stands for no result. Looks up without inserting, so asking about an unknown name leaves no
// empty history behind.
int ProxyRegistry::lastDelay(const QString &name, const QString &url) const {
    const auto it = _delays.find(name);
    if (it == _delays.end())
        return 0;
    const auto u = it->find(url);
    if (u == it->end() || u->second.empty())
        return 0;
    return u->second.back().delay;
}

// Merges the results of all test URLs of one name, puts them in order of time and writes the
// newest historySize of them. If historySize were 10, 13 records would start at index 3. Failures
// are written as 0.
void ProxyRegistry::writeHistory(QByteArray &out, const QString &name) const {
    out += '[';
    const auto it = _delays.find(name);
    if (it != _delays.end()) {
        std::vector<DelayRecord> all;
        for (const auto &[url, records] : *it)
            all.insert(all.end(), records.begin(), records.end());
        std::sort(all.begin(), all.end(), [](const DelayRecord &a, const DelayRecord &b) { return a.time < b.time; });
        const size_t from = all.size() > size_t(historySize) ? all.size() - historySize : 0;
        for (size_t i = from; i < all.size(); ++i) {
            if (i > from)
                out += ',';
            out += "{\"time\":\"" + localTimeText(all[i].time) + "\",\"delay\":" + QByteArray::number(all[i].delay > 0 ? all[i].delay : 0) + '}';
        }
    }
    out += ']';
}

// The local time as ISO text with milliseconds and no zone (as QDateTime writes local times). The
// zone's offset is looked up once per quarter hour of the clock: each lookup reads the system's
// zone file, which over thousands of history entries cost most of the proxies list.
QByteArray ProxyRegistry::localTimeText(qint64 msecs) const {
    // 900,000 ms make a quarter hour, so all times from 1,800,000 to 2,699,999 share the key 2 and
    // one offset.
    const qint64 quarter = msecs / (15 * 60 * 1000);
    auto offset = _zoneOffsets.constFind(quarter);
    if (offset == _zoneOffsets.constEnd()) {
        // The cache is emptied as a whole once it has passed 256 entries, which bounds it however
        // far the history reaches. The iterator is set again by the insert below, since clear()
        // makes the old one invalid.
        if (_zoneOffsets.size() > 256)
            _zoneOffsets.clear();
        offset = _zoneOffsets.insert(quarter, QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc());
    }
    // The time is shifted by the offset and then read as UTC, which prints local clock time
    // without another zone lookup. With an offset of 3600 s, midnight UTC becomes 01:00:00.000.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs + qint64(*offset) * 1000, Qt::UTC);
    return QString(local.date().toString(Qt::ISODate) + QLatin1Char('T') + local.time().toString(Qt::ISODateWithMs)).toLatin1();
}

// The members whose last test did not fail, or the full list if all failed. The result is empty
// only for a group without members, so balanced() can divide by its size.
QStringList ProxyRegistry::alive(const GroupDef &g) const {
    const QStringList list = members(g);
    const QString url = testUrl(g);
    QStringList out;
    for (const QString &m : list) {
        if (!failed(m, url))
            out << m;
    }
    return out.isEmpty() ? list : out;
}

// One counter for each group name, shared with the routes made from the registry. Rotation goes on
// where it was when a new snapshot replaces an old one.
std::shared_ptr<std::atomic<quint64>> ProxyRegistry::turn(const QString &group) const {
    auto &slot = _turns[group];
    if (!slot)
        slot = std::make_shared<std::atomic<quint64>>(0);
    return slot;
}

namespace {

// The one resolution of a target through proxies and groups, over the registry (the control
// side's delay tests) or over routes made for the connections. `pick` answers the member a group
// uses for this connection.
template <typename Source, typename Pick>
Resolution resolveThrough(const Source &source, const QString &target, const ConnMetadata &md, Pick &&pick,
                          QStringList &visiting) {
    Resolution r;
    if (target == kDirect || target == QLatin1String("COMPATIBLE")) {
        r.kind = Resolution::Direct;
        r.chains << target;
        return r;
    }
    if (target == kReject || target == QLatin1String("REJECT-DROP")) {
        r.kind = target == kReject ? Resolution::Reject : Resolution::RejectDrop;
        r.chains << target;
        return r;
    }
    if (const ProxyDef *p = source.proxy(target)) {
        r.chains << target;
        if (p->type == QLatin1String("direct")) {
            r.kind = Resolution::Direct;
        } else if (p->dialable()) {
            // Only a dialable proxy adds a hop. A "direct" one ends the resolution with no hop at
            // all.
            r.kind = Resolution::Chain;
            r.hops.push_back(*p);
        } else {
            r.kind = Resolution::Fail;
            r.error = p->tls ? QStringLiteral("proxy %1 of type %2 with TLS cannot be dialled by this core").arg(p->name, p->typeText())
                             : QStringLiteral("proxy %1 of type %2 cannot be dialled by this core").arg(p->name, p->typeText());
        }
        return r;
    }
    const GroupDef *g = source.groupDef(target);
    if (!g) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy %1 not found").arg(target);
        return r;
    }
    // Catches groups that lead back to themselves, which would otherwise recurse without end. Each
    // group is taken off again on return, so using one group twice side by side, as in a relay, is
    // allowed.
    if (visiting.contains(target)) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy group %1 selects itself").arg(target);
        return r;
    }
    visiting << target;
    const QStringList list = source.members(*g);
    // Checked before pick is called, which relies on at least one member.
    if (list.isEmpty()) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy group %1 has no proxies").arg(target);
        visiting.removeLast();
        return r;
    }
    if (g->kind == GroupKind::Relay) {
        // A relay that consists only of direct members stays Direct. For the members DIRECT, a, b
        // the hops are a and b, in that order.
        r.kind = Resolution::Direct;
        for (const QString &member : list) {
            const Resolution part = resolveThrough(source, member, md, pick, visiting);
            if (part.kind == Resolution::Reject || part.kind == Resolution::RejectDrop || part.kind == Resolution::Fail) {
                // One member that rejects or fails decides for the whole relay. Its kind and error
                // are kept, while chains is replaced below by the full member list.
                r = part;
                break;
            }
            if (part.kind == Resolution::Chain) {
                r.kind = Resolution::Chain;
                r.hops.insert(r.hops.end(), part.hops.begin(), part.hops.end());
            }
        }
        r.chains = QStringList{list.join(QStringLiteral(" -> "))};
        r.chains << target;
        visiting.removeLast();
        return r;
    }
    r = resolveThrough(source, pick(*g, md), md, pick, visiting);
    r.chains << target;
    visiting.removeLast();
    return r;
}

// Load-balance: round-robin, or a hash of the target (and the source for sticky sessions).
QString balanced(const GroupDef &g, const QStringList &alive, quint64 turn, const ConnMetadata &md) {
    if (g.strategy == QLatin1String("round-robin"))
        return alive.at(int(turn % quint64(alive.size())));
    QString key = md.targetHost();
    if (g.strategy == QLatin1String("sticky-sessions"))
        key = md.sourceIp.toString() + QLatin1Char('|') + key;
    return alive.at(int(hashText(key) % quint64(alive.size())));
}

// The registry seen by the resolution.
struct RegistrySource {
    const ProxyRegistry &registry;
    const ProxyDef *proxy(const QString &name) const { return registry.proxy(name); }
    const GroupDef *groupDef(const QString &name) const { return registry.group(name); }
    QStringList members(const GroupDef &g) const { return registry.members(g); }
};

struct RoutesSource {
    const GroupRoutes &routes;
    const ProxyDef *proxy(const QString &name) const { return routes.proxy(name); }
    const GroupDef *groupDef(const QString &name) const {
        const GroupRoutes::Group *g = routes.group(name);
        return g ? g->def : nullptr;
    }
    // Looked up without a null check: g comes from groupDef() of the same routes, so its entry
    // exists.
    QStringList members(const GroupDef &g) const { return routes.group(g.name)->members; }
};

} // namespace

// Works on the live state, so it sees a changed selection at once. It advances the same
// load-balance counters as the connections do.
Resolution ProxyRegistry::resolve(const QString &target, const ConnMetadata &md) {
    QStringList visiting;
    return resolveThrough(RegistrySource{*this}, target, md,
                          [this](const GroupDef &g, const ConnMetadata &m) {
                              if (g.kind != GroupKind::LoadBalance)
                                  return now(g);
                              // Relaxed order is enough, because the counter guards no other data;
                              // each call only needs a number of its own. The counter advances for
                              // every strategy, though only round-robin uses it.
                              return balanced(g, alive(g), turn(g.name)->fetch_add(1, std::memory_order_relaxed), m);
                          },
                          visiting);
}

const ProxyDef *GroupRoutes::proxy(const QString &name) const {
    const auto it = _proxies->constFind(name);
    return it == _proxies->constEnd() ? nullptr : &*it;
}

const GroupRoutes::Group *GroupRoutes::group(const QString &name) const {
    const auto it = _groups.find(name);
    return it == _groups.end() ? nullptr : &it->second;
}

// Reads only the snapshot, where each group's choice is already worked out. Apart from the atomic
// counters nothing is written.
Resolution GroupRoutes::resolve(const QString &target, const ConnMetadata &md) const {
    QStringList visiting;
    return resolveThrough(RoutesSource{*this}, target, md,
                          [this](const GroupDef &g, const ConnMetadata &m) {
                              const Group &entry = *group(g.name);
                              if (g.kind != GroupKind::LoadBalance)
                                  return entry.now;
                              return balanced(g, entry.alive, entry.turn->fetch_add(1, std::memory_order_relaxed), m);
                          },
                          visiting);
}

// Builds the snapshot on first demand and returns the same one until changed() drops it. Those who
// hold an older one keep it alive and unchanged.
std::shared_ptr<const GroupRoutes> ProxyRegistry::routes() const {
    if (_routes)
        return _routes;
    auto routes = std::make_shared<GroupRoutes>();
    // Proxies are copied by value, as the index points into vectors that the next provider load
    // replaces. The copy is shared by later snapshots until the proxies change.
    if (!_proxyTable) {
        auto table = std::make_shared<QHash<QString, ProxyDef>>();
        table->reserve(_proxyIndex.size());
        for (auto it = _proxyIndex.constBegin(); it != _proxyIndex.constEnd(); ++it)
            table->insert(it.key(), **it);
        _proxyTable = std::move(table);
    }
    // Can be reused across snapshots because _groups changes only in load(), which resets it.
    if (!_groupTable)
        _groupTable = std::make_shared<const std::vector<GroupDef>>(_groups);
    routes->_proxies = _proxyTable;
    routes->_definitions = _groupTable;
    routes->_groups.reserve(_groups.size());
    for (size_t i = 0; i < _groups.size(); ++i) {
        const GroupDef &g = _groups[i];
        auto [it, inserted] = routes->_groups.try_emplace(g.name);
        if (!inserted)
            continue;
        GroupRoutes::Group &entry = it->second;
        // Points into the shared copy, not into _groups; _definitions keeps that copy alive as
        // long as the routes. The same index fits because the copy has the same order.
        entry.def = &(*_groupTable)[i];
        entry.members = members(g);
        // Load-balance groups choose for each connection and so need the usable members and the
        // counter. For the other kinds the present choice is stored.
        if (g.kind == GroupKind::LoadBalance) {
            entry.alive = entry.members.isEmpty() ? QStringList() : alive(g);
            entry.turn = turn(g.name);
        } else
            entry.now = now(g);
    }
    _routes = std::move(routes);
    return _routes;
}

void ProxyRegistry::writeProxies(QByteArray &out) const {
    // Written as text, entry by entry, without a JSON tree (2,000 proxies and 300 groups make a
    // large answer). A later entry of a name already written (a group named like a proxy) takes
    // the earlier one's place.
    std::vector<QByteArray> entries;
    // Maps a name to its place in entries, so that a replaced entry keeps its position in the
    // output.
    QHash<QString, size_t> at;
    entries.reserve(_proxies.size() + _groups.size() + 2);
    at.reserve(qsizetype(_proxies.size() + _groups.size() + 2));
    // With replace false an existing entry stays and the new one is discarded.
    auto put = [&](const QString &name, QByteArray entry, bool replace) {
        const auto it = at.constFind(name);
        if (it != at.constEnd()) {
            if (replace)
                entries[*it] = std::move(entry);
            return;
        }
        at.insert(name, entries.size());
        entries.push_back(std::move(entry));
    };
    // Leaves the object open after its type; the caller adds the other fields and the closing
    // brace.
    auto head = [](const QString &name, const QString &type) {
        QByteArray e;
        appendJsonString(e, name);
        e += ":{\"name\":";
        appendJsonString(e, name);
        e += ",\"type\":";
        appendJsonString(e, type);
        return e;
    };
    for (const QString &name : {kDirect, kReject})
        put(name, head(name, builtinType(name)) + ",\"udp\":true,\"alive\":true,\"history\":[]}", true);
    const QString defaultUrl = defaultTestUrl();
    auto addProxy = [&](const ProxyDef &p) {
        // Stops before the history is formatted, which is the costly part. Going through the
        // configured proxies first and then the providers in order gives the same precedence as
        // rebuildIndex().
        if (at.contains(p.name))
            return;
        QByteArray e = head(p.name, p.typeText());
        // Judged by the default test URL only; failures under a group's own URL do not show here.
        // An untested proxy is written as alive.
        e += failed(p.name, defaultUrl) ? ",\"udp\":false,\"alive\":false,\"history\":" : ",\"udp\":false,\"alive\":true,\"history\":";
        writeHistory(e, p.name);
        if (!p.provider.isEmpty()) {
            e += ",\"provider-name\":";
            appendJsonString(e, p.provider);
        }
        e += '}';
        put(p.name, std::move(e), false);
    };
    for (const ProxyDef &p : _proxies)
        addProxy(p);
    for (const auto &entry : _providerProxies) {
        for (const ProxyDef &p : entry.second)
            addProxy(p);
    }
    QByteArray all = "[";
    for (const GroupDef &g : _groups) {
        QByteArray e = head(g.name, g.typeText());
        e += ",\"all\":[";
        const QStringList list = members(g);
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                e += ',';
            appendJsonString(e, list[i]);
        }
        e += "],\"now\":";
        appendJsonString(e, now(g));
        e += g.hidden ? ",\"hidden\":true,\"testUrl\":" : ",\"hidden\":false,\"testUrl\":";
        appendJsonString(e, testUrl(g));
        e += ",\"icon\":";
        appendJsonString(e, g.icon);
        e += ",\"udp\":false,\"alive\":true,\"history\":";
        writeHistory(e, g.name);
        e += '}';
        put(g.name, std::move(e), true);
        // A size of 1 means only the opening bracket is there, so the first name gets no comma.
        if (all.size() > 1)
            all += ',';
        appendJsonString(all, g.name);
    }
    all += ']';
    out += "{\"proxies\":{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        out += entries[i];
    }
    out += "},\"all\":";
    out += all;
    out += '}';
}
