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

QString builtinType(const QString &name) {
    if (name == kDirect || name == QLatin1String("COMPATIBLE"))
        return QStringLiteral("Direct");
    if (name == QLatin1String("PASS"))
        return QStringLiteral("Pass");
    if (name == QLatin1String("REJECT-DROP"))
        return QStringLiteral("RejectDrop");
    return QStringLiteral("Reject");
}

quint64 hashText(const QString &text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | quint8(digest.at(i));
    return v;
}

} // namespace

void ProxyRegistry::load(const CoreConfig &config) {
    _proxies = config.proxies;
    _groups = config.groups;
    // Provider content of providers that still exist stays until they load again.
    // Providers keep the configuration's order whatever order they load in.
    std::vector<std::pair<QString, std::vector<ProxyDef>>> kept;
    for (const ProviderDef &p : config.proxyProviders) {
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
    // Selections survive a reload while the group and the member still exist.
    for (auto it = _selected.begin(); it != _selected.end();) {
        const GroupDef *g = group(it.key());
        if (!g || (!it.value().isEmpty() && !members(*g).contains(it.value())))
            it = _selected.erase(it);
        else
            ++it;
    }
    _current.clear();
}

void ProxyRegistry::rebuildIndex() {
    _members.clear();
    _proxyIndex.clear();
    _groupIndex.clear();
    for (const ProxyDef &p : _proxies)
        _proxyIndex.insert(p.name, &p);
    for (const auto &entry : _providerProxies) {
        for (const ProxyDef &p : entry.second) {
            if (!_proxyIndex.contains(p.name))
                _proxyIndex.insert(p.name, &p);
        }
    }
    for (int i = 0; i < int(_groups.size()); ++i)
        _groupIndex.insert(_groups[i].name, i);
}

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
}

QString ProxyRegistry::defaultTestUrl() const {
    return _defaultTestUrl.trimmed().isEmpty() ? kFallbackTestUrl : _defaultTestUrl.trimmed();
}

const ProxyDef *ProxyRegistry::proxy(const QString &name) const { return _proxyIndex.value(name, nullptr); }

const GroupDef *ProxyRegistry::group(const QString &name) const {
    const auto it = _groupIndex.find(name);
    return it == _groupIndex.end() ? nullptr : &_groups[*it];
}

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
            if (p && g.excludeType.contains(p->type))
                continue;
        }
        out << name;
    }
    out.removeDuplicates();
    return out;
}

QString ProxyRegistry::testUrl(const GroupDef &g) const {
    return g.url.trimmed().isEmpty() ? defaultTestUrl() : g.url.trimmed();
}

bool ProxyRegistry::failed(const QString &name, const QString &url) const { return lastDelay(name, url) < 0; }

QString ProxyRegistry::now(const GroupDef &g) const {
    const QStringList list = members(g);
    if (list.isEmpty())
        return {};
    const QString chosen = _selected.value(g.name);
    switch (g.kind) {
    case GroupKind::Select:
        return list.contains(chosen) ? chosen : list.first();
    case GroupKind::UrlTest: {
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
        return list.first();
    }
    case GroupKind::LoadBalance:
    case GroupKind::Relay:
        return {};
    }
    return {};
}

void ProxyRegistry::refreshComputed(const GroupDef &g) {
    if (g.kind != GroupKind::UrlTest)
        return;
    const QStringList list = members(g);
    const QString url = testUrl(g);
    QString best;
    int bestDelay = 0;
    for (const QString &m : list) {
        const int d = lastDelay(m, url);
        if (d > 0 && (bestDelay == 0 || d < bestDelay)) {
            best = m;
            bestDelay = d;
        }
    }
    if (best.isEmpty())
        return;
    const QString current = _current.value(g.name);
    const int currentDelay = list.contains(current) ? lastDelay(current, url) : 0;
    if (currentDelay > 0 && currentDelay <= bestDelay + g.toleranceMs)
        return;
    _current.insert(g.name, best);
}

void ProxyRegistry::refreshAfterDelay(const QString &name, const QString &url) {
    for (const GroupDef &g : _groups) {
        if (g.kind == GroupKind::UrlTest && memberCache(g).set.contains(name) && testUrl(g) == url)
            refreshComputed(g);
    }
}

QString ProxyRegistry::changeSelection(const QString &groupName, const QString &proxyName) {
    const GroupDef *g = group(groupName);
    if (!g)
        return exists(groupName) ? QStringLiteral("'%1' is not a proxy group").arg(groupName)
                                 : QStringLiteral("proxy group '%1' not found").arg(groupName);
    switch (g->kind) {
    case GroupKind::Select:
        if (!members(*g).contains(proxyName))
            return QStringLiteral("proxy '%1' is not in group '%2'").arg(proxyName, groupName);
        _selected.insert(groupName, proxyName);
        return {};
    case GroupKind::UrlTest:
    case GroupKind::Fallback:
        // A pin that the group follows until it is cleared with the empty name.
        if (proxyName.isEmpty()) {
            _selected.remove(groupName);
            return {};
        }
        if (!members(*g).contains(proxyName))
            return QStringLiteral("proxy '%1' is not in group '%2'").arg(proxyName, groupName);
        _selected.insert(groupName, proxyName);
        return {};
    case GroupKind::LoadBalance:
    case GroupKind::Relay:
        return QStringLiteral("proxy group '%1' (%2) has no selection").arg(groupName, g->typeText());
    }
    return {};
}

void ProxyRegistry::applySelectedMap(const QMap<QString, QString> &selected) {
    for (auto it = selected.begin(); it != selected.end(); ++it)
        changeSelection(it.key(), it.value());
}

void ProxyRegistry::recordDelay(const QString &name, const QString &url, int delay) {
    auto &history = _delays[name][url];
    history.push_back({QDateTime::currentMSecsSinceEpoch(), delay});
    if (history.size() > historySize)
        history.erase(history.begin());
}

int ProxyRegistry::lastDelay(const QString &name, const QString &url) const {
    const auto it = _delays.find(name);
    if (it == _delays.end())
        return 0;
    const auto u = it->find(url);
    if (u == it->end() || u->second.empty())
        return 0;
    return u->second.back().delay;
}

Json ProxyRegistry::historyJson(const QString &name) const {
    Json list = Json::array();
    const auto it = _delays.find(name);
    if (it == _delays.end())
        return list;
    std::vector<DelayRecord> all;
    for (const auto &[url, records] : *it)
        all.insert(all.end(), records.begin(), records.end());
    std::sort(all.begin(), all.end(), [](const DelayRecord &a, const DelayRecord &b) { return a.time < b.time; });
    const size_t from = all.size() > size_t(historySize) ? all.size() - historySize : 0;
    for (size_t i = from; i < all.size(); ++i) {
        list.push_back({{"time", toStd(QDateTime::fromMSecsSinceEpoch(all[i].time).toString(Qt::ISODateWithMs))},
                        {"delay", all[i].delay > 0 ? all[i].delay : 0}});
    }
    return list;
}

QString ProxyRegistry::pickBalanced(const GroupDef &g, const QStringList &list, const ConnMetadata &md) {
    const QString url = testUrl(g);
    QStringList alive;
    for (const QString &m : list) {
        if (!failed(m, url))
            alive << m;
    }
    if (alive.isEmpty())
        alive = list;
    if (g.strategy == QLatin1String("round-robin"))
        return alive.at(int(_roundRobin[g.name]++ % quint64(alive.size())));
    QString key = md.targetHost();
    if (g.strategy == QLatin1String("sticky-sessions"))
        key = md.sourceIp.toString() + QLatin1Char('|') + key;
    return alive.at(int(hashText(key) % quint64(alive.size())));
}

Resolution ProxyRegistry::resolve(const QString &target, const ConnMetadata &md) {
    QStringList visiting;
    return resolveInner(target, md, visiting);
}

Resolution ProxyRegistry::resolveInner(const QString &target, const ConnMetadata &md, QStringList &visiting) {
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
    if (const ProxyDef *p = proxy(target)) {
        r.chains << target;
        if (p->type == QLatin1String("direct")) {
            r.kind = Resolution::Direct;
        } else if (p->dialable()) {
            r.kind = Resolution::Chain;
            r.hops.push_back(*p);
        } else {
            r.kind = Resolution::Fail;
            r.error = p->tls ? QStringLiteral("proxy %1 of type %2 with TLS cannot be dialled by this core").arg(p->name, p->typeText())
                             : QStringLiteral("proxy %1 of type %2 cannot be dialled by this core").arg(p->name, p->typeText());
        }
        return r;
    }
    const GroupDef *g = group(target);
    if (!g) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy %1 not found").arg(target);
        return r;
    }
    if (visiting.contains(target)) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy group %1 selects itself").arg(target);
        return r;
    }
    visiting << target;
    const QStringList list = members(*g);
    if (list.isEmpty()) {
        r.kind = Resolution::Fail;
        r.chains << target;
        r.error = QStringLiteral("proxy group %1 has no proxies").arg(target);
        visiting.removeLast();
        return r;
    }
    if (g->kind == GroupKind::Relay) {
        r.kind = Resolution::Direct;
        for (const QString &member : list) {
            const Resolution part = resolveInner(member, md, visiting);
            if (part.kind == Resolution::Reject || part.kind == Resolution::RejectDrop || part.kind == Resolution::Fail) {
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
    const QString member = g->kind == GroupKind::LoadBalance ? pickBalanced(*g, list, md) : now(*g);
    r = resolveInner(member, md, visiting);
    r.chains << target;
    visiting.removeLast();
    return r;
}

Json ProxyRegistry::proxiesJson() const {
    Json proxies = Json::object();
    auto addBuiltin = [&](const QString &name) {
        proxies[toStd(name)] = {{"name", toStd(name)}, {"type", toStd(builtinType(name))}, {"udp", true},
                                {"alive", true}, {"history", Json::array()}};
    };
    addBuiltin(kDirect);
    addBuiltin(kReject);
    auto addProxy = [&](const ProxyDef &p) {
        if (proxies.contains(toStd(p.name)))
            return;
        Json entry = {{"name", toStd(p.name)}, {"type", toStd(p.typeText())}, {"udp", false}};
        entry["alive"] = !failed(p.name, defaultTestUrl());
        entry["history"] = historyJson(p.name);
        if (!p.provider.isEmpty())
            entry["provider-name"] = toStd(p.provider);
        proxies[toStd(p.name)] = entry;
    };
    for (const ProxyDef &p : _proxies)
        addProxy(p);
    for (const auto &entry : _providerProxies) {
        for (const ProxyDef &p : entry.second)
            addProxy(p);
    }
    Json all = Json::array();
    for (const GroupDef &g : _groups) {
        Json members = Json::array();
        for (const QString &m : this->members(g))
            members.push_back(toStd(m));
        Json entry = {{"name", toStd(g.name)}, {"type", toStd(g.typeText())}, {"all", members},
                      {"now", toStd(now(g))}, {"hidden", g.hidden}, {"testUrl", toStd(testUrl(g))},
                      {"icon", toStd(g.icon)}, {"udp", false}};
        entry["alive"] = true;
        entry["history"] = historyJson(g.name);
        proxies[toStd(g.name)] = entry;
        all.push_back(toStd(g.name));
    }
    return {{"proxies", proxies}, {"all", all}};
}
