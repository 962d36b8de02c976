/*
 * Turns a profile's parsed map and the application's patch into one Json map, then into YAML text
 * with its digest. Control runs from makeRealProfileTask in a worker through makeRealProfile to
 * makeRealConfig, which takes the profile's map out of the state and edits it in place. Keys the
 * patch owns are overwritten, while the helpers for providers, DNS and rules merge with what the
 * profile already holds. A value of the wrong kind in the places checked here ends the build with
 * a JsonTypeError naming its path. Apart from moving older provider files, the work stays in
 * memory.
 */
#include "profile_and_network/make_real_profile.h"

#include "common/errors.h"
#include "common/file_ext.h"
#include "common/worker.h"
#include "common/yaml.h"
#include "models/dravo_config.h"
#include "models/patch_dravo_config.h"
#include "models/rule.h"
#include "models/value_codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string str(const QString &text) { return text.toStdString(); }

Json textList(const QList<QString> &list) {
    Json out = Json::array();
    for (const auto &item : list)
        out.push_back(str(item));
    return out;
}

// The error's path is built from the inside out, so the index goes in first and the keys follow in
// reverse. With path {dns, nameserver} and index 2 it reads dns, nameserver, 2.
[[noreturn]] void throwType(const QString &expected, const Json &actual, const QStringList &path,
                            std::optional<qsizetype> index = std::nullopt) {
    JsonTypeError error(expected, value_detail::jsonTypeName(actual));
    if (index)
        error.prependIndex(*index);
    for (auto it = path.crbegin(); it != path.crend(); ++it)
        error.prependKey(*it);
    throw error;
}

// A key written with no value in YAML arrives as null, so null counts the same as a missing key.
bool isAbsent(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null();
}

// The map under `key`, set to an empty map when missing or null; any other value is an error.
Json &ensureMap(Json &map, const char *key) {
    // Testing first means that the lookup below does not leave a null entry behind for a missing
    // key, which would then fail the map check.
    if (isAbsent(map, key))
        map[key] = Json::object();
    Json &value = map[key];
    if (!value.is_object())
        throwType(QStringLiteral("map"), value, {QString::fromUtf8(key)});
    return value;
}

// A list of texts, or an empty list when missing or null.
std::vector<std::string> textListAt(const Json &map, const char *key, const QStringList &path) {
    std::vector<std::string> out;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return out;
    if (!it->is_array())
        throwType(QStringLiteral("list of texts"), *it, path);
    out.reserve(it->size());
    for (size_t i = 0; i < it->size(); ++i) {
        const Json &item = (*it)[i];
        if (!item.is_string())
            throwType(QStringLiteral("text"), item, path, static_cast<qsizetype>(i));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Splits at every run of ",", " " and ";" and drops the empty pieces; several pieces give a list,
// otherwise the value stays the text it was.
Json splitAddresses(const std::string &value) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : value) {
        if (c == ',' || c == ' ' || c == ';') {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is gathered.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    if (pieces.size() > 1)
        return Json(pieces);
    return value;
}

// The text form of a port, as the core expects the sniffer's port list ("443").
Json portText(const Json &port) { return port.is_string() ? port : Json(port.dump()); }

void migrateLegacyProviderFile(const QString &oldPath, const QString &newPath) {
    // An existing file at the new path wins and the old one is left alone. When two providers
    // share a URL they also share the old path, so the first one handled takes the file and the
    // second finds nothing to move.
    if (oldPath == newPath || QFileInfo::exists(newPath) || !QFileInfo::exists(oldPath))
        return;
    // Failures are harmless: the core downloads the provider again.
    try {
        FileExt::ensureDirectory(QFileInfo(newPath).absolutePath());
        QFile::rename(oldPath, newPath);
    } catch (const FileSystemException &) {
    }
}

// Points every external provider of the section at its file below the profile's provider folder.
void confineProviders(Json &config, const char *key, const QString &typeDir, const QString &profilesPath,
                      qint64 profileId) {
    const auto section = config.find(key);
    // A missing section, or one that is not a map, stays as the profile had it instead of raising
    // an error.
    if (section == config.end() || !section->is_object())
        return;
    for (auto &[name, entry] : section->items()) {
        if (!entry.is_object())
            continue;
        const auto type = entry.find("type");
        // Inline providers carry their content in the configuration itself, so they get no file
        // path.
        if (type != entry.end() && type->is_string() && type->get_ref<const std::string &>() == "inline")
            continue;
        const auto url = entry.find("url");
        const bool hasUrl = url != entry.end() && url->is_string() && !url->get_ref<const std::string &>().empty();
        const QString qName = QString::fromStdString(name);
        const QString qUrl = hasUrl ? QString::fromStdString(url->get<std::string>()) : QString();
        // The name is part of the identity so that two providers with the same URL get separate
        // files. Provider "a" with URL "u" has identity "a@u"; without a URL, "a" under
        // "rule-providers" has "rule-providers/a".
        const QString identity =
            hasUrl ? qName + QLatin1Char('@') + qUrl : QString::fromUtf8(key) + QLatin1Char('/') + qName;
        const QString path = providerFilePath(profilesPath, profileId, typeDir, identity);
        // Older files were named by the digest of the URL alone, so only a provider with a URL can
        // have one to move.
        if (hasUrl)
            migrateLegacyProviderFile(providerFilePath(profilesPath, profileId, typeDir, qUrl), path);
        // Replaces whatever path the profile gave.
        entry["path"] = str(path);
    }
}

void mergeDns(Json &config, const MakeRealProfileState &state) {
    // Unlike ensureMap, a "dns" value of another kind is replaced by an empty map rather than
    // rejected.
    if (!config.contains("dns") || !config["dns"].is_object())
        config["dns"] = Json::object();
    Json &dns = config["dns"];
    const auto enable = dns.find("enable");
    // Only a real boolean true counts as on; a missing key or the text "true" makes the patch's
    // DNS settings apply.
    const bool profileDnsOn = enable != dns.end() && enable->is_boolean() && enable->get<bool>();
    if (state.overrideDns || !profileDnsOn) {
        const Dns &patchDns = state.realPatchConfig.dns;
        Json policy = Json::object();
        for (const auto &[pattern, value] : patchDns.nameserverPolicy)
            policy[str(pattern)] = splitAddresses(str(value));
        const Json patchJson = patchDns.toJson();
        // Keys are overwritten one by one, so DNS keys that the patch does not write keep the
        // profile's values.
        for (const auto &[key, value] : patchJson.items())
            dns[key] = value;
        // Written after the loop so that the policy with split addresses replaces any entry of
        // that name copied from the patch.
        dns["nameserver-policy"] = std::move(policy);
    }
    if (state.appendSystemDns) {
        std::vector<std::string> nameservers = textListAt(dns, "nameserver", {QStringLiteral("dns"), QStringLiteral("nameserver")});
        if (std::find(nameservers.begin(), nameservers.end(), "system://") == nameservers.end()) {
            nameservers.push_back("system://");
            dns["nameserver"] = Json(nameservers);
        }
    }
}

// The added rules in front of the profile's, with a "MATCH" target resolved to the match target:
// the profile's chosen one, or else the target of the profile's last MATCH rule.
Json mergeRules(Json &config, const MakeRealProfileState &state) {
    // A non-empty custom list replaces everything: the profile's own rules are neither read nor
    // checked, and the added rules are not used.
    if (!state.rules.isEmpty()) {
        Json rules = Json::array();
        for (const auto &rule : state.rules)
            rules.push_back(str(RuleExt::rawValue(rule)));
        return rules;
    }
    const QStringList rulesPath{QStringLiteral("rules")};
    const auto existing = config.find("rules");
    const bool hasRules = existing != config.end() && !existing->is_null();
    if (hasRules) {
        if (!existing->is_array())
            throwType(QStringLiteral("list of texts"), *existing, rulesPath);
        // Checking every line up front lets the search for the last MATCH rule read each one as
        // text without failing.
        for (size_t i = 0; i < existing->size(); ++i)
            if (!(*existing)[i].is_string())
                throwType(QStringLiteral("text"), (*existing)[i], rulesPath, static_cast<qsizetype>(i));
    }
    // Moves the list out of config, so the caller has to store the returned rules under "rules"
    // again.
    Json base = hasRules ? std::move(*existing) : Json::array();
    if (state.addedRules.isEmpty())
        return base;

    const auto isMatch = [](const Rule &rule) {
        return rule.ruleTarget && rule.ruleTarget->toUpper() == QLatin1String("MATCH");
    };
    const bool hasMatchTarget = std::any_of(state.addedRules.cbegin(), state.addedRules.cend(), isMatch);
    std::optional<QString> target;
    if (state.matchTarget) {
        const QString trimmed = state.matchTarget->trimmed();
        if (!trimmed.isEmpty())
            target = trimmed;
    }
    // The profile's rules are parsed only when some added rule needs a target and none was chosen.
    // Searching from the end finds the last MATCH rule: if that one targets "Proxy", an added rule
    // with target "match" is written with "Proxy".
    if (hasMatchTarget && !target) {
        for (auto it = base.crbegin(); it != base.crend(); ++it) {
            const Rule rule = Rule::parse(QString::fromStdString(it->get<std::string>()), 0);
            if (rule.ruleAction == RuleAction::MATCH && rule.ruleTarget && !rule.ruleTarget->isEmpty()) {
                target = rule.ruleTarget;
                break;
            }
        }
    }
    Json rules = Json::array();
    // Json has no reserve of its own, so the underlying array is reached directly.
    rules.get_ref<Json::array_t &>().reserve(state.addedRules.size() + base.size());
    for (const auto &rule : state.addedRules) {
        // Without a resolved target, a rule aimed at MATCH is written as it stands.
        if (target && !target->isEmpty() && isMatch(rule))
            rules.push_back(str(RuleExt::rawValue(rule.copyWith([&](Rule &r) { r.ruleTarget = target; }))));
        else
            rules.push_back(str(RuleExt::rawValue(rule)));
    }
    for (auto &line : base)
        rules.push_back(std::move(line));
    return rules;
}

} // namespace

QString md5Hex(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Profile 7 with typeDir "proxies" gives <profilesPath>/providers/7/proxies/ followed by 32 hex
// digits.
QString providerFilePath(const QString &profilesPath, qint64 profileId, const QString &typeDir,
                         const QString &identity) {
    return QDir::cleanPath(profilesPath + QStringLiteral("/providers/") + QString::number(profileId) +
                           QLatin1Char('/') + typeDir + QLatin1Char('/') + md5Hex(identity.toUtf8()));
}

Json makeRealConfig(MakeRealProfileState state) {
    // Refers into the state, which stays valid because only rawConfig is moved out on the next
    // line.
    const PatchDravoConfig &patch = state.realPatchConfig;
    Json config = std::move(state.rawConfig);
    // An empty profile parses to null and is treated as an empty map; a list or a plain value is
    // rejected.
    if (config.is_null())
        config = Json::object();
    if (!config.is_object())
        throwType(QStringLiteral("map"), config, {});

    config["external-controller"] = str(ExternalControllerStatusExt::value(patch.externalController));
    config["external-ui"] = "";
    // In follow mode the profile's own "interface-name", if it has one, is kept.
    switch (patch.interfaceNameMode) {
    case InterfaceNameMode::clear: config["interface-name"] = ""; break;
    case InterfaceNameMode::follow: break;
    case InterfaceNameMode::custom: config["interface-name"] = str(patch.interfaceName); break;
    }
    config["external-ui-url"] = "";
    config["tcp-concurrent"] = patch.tcpConcurrent;
    config["unified-delay"] = patch.unifiedDelay;
    config["ipv6"] = patch.ipv6;
    config["log-level"] = str(enumName(patch.logLevel));
    // Placed here for their position; the real values follow below.
    config["port"] = 0;
    config["socks-port"] = 0;
    config["keep-alive-interval"] = patch.keepAliveInterval;
    config["mixed-port"] = patch.mixedPort;
    config["port"] = patch.port;
    config["socks-port"] = patch.socksPort;
    config["redir-port"] = patch.redirPort;
    config["tproxy-port"] = patch.tproxyPort;
    config["find-process-mode"] = str(enumName(patch.findProcessMode));
    config["allow-lan"] = patch.allowLan;
    config["authentication"] = textList(state.authentication);
    config["skip-auth-prefixes"] = Json::array();
    config["mode"] = str(enumName(patch.mode));

    Json &tun = ensureMap(config, "tun");
    tun["enable"] = patch.tun.enable;
    tun["device"] = str(patch.tun.device);
    tun["dns-hijack"] = textList(patch.tun.dnsHijack);
    tun["stack"] = str(enumName(patch.tun.stack));
    tun["route-address"] = textList(patch.tun.routeAddress);
    tun["auto-route"] = patch.tun.autoRoute;

    config["geodata-loader"] = str(enumName(patch.geodataLoader));
    config["geo-auto-update"] = patch.geoAutoUpdate;
    config["geo-update-interval"] = patch.geoUpdateInterval;

    if (!isAbsent(config, "sniffer")) {
        Json &sniffer = config["sniffer"];
        if (!sniffer.is_object())
            throwType(QStringLiteral("map"), sniffer, {QStringLiteral("sniffer")});
        if (!isAbsent(sniffer, "sniff")) {
            Json &sniff = sniffer["sniff"];
            if (!sniff.is_object())
                throwType(QStringLiteral("map"), sniff, {QStringLiteral("sniffer"), QStringLiteral("sniff")});
            // Protocols without a list of ports are left untouched. In a list, the number 443
            // becomes "443", while a text such as "8080-8880" passes unchanged.
            for (auto &[protocol, entry] : sniff.items()) {
                if (!entry.is_object() || !entry.contains("ports") || !entry["ports"].is_array())
                    continue;
                Json ports = Json::array();
                for (const auto &port : entry["ports"])
                    ports.push_back(portText(port));
                entry["ports"] = std::move(ports);
            }
        }
    }

    // Fixes the position of "profile" ahead of keys added later, and rejects a value of the wrong
    // kind before any provider file is moved.
    ensureMap(config, "profile");
    confineProviders(config, "proxy-providers", QStringLiteral("proxies"), state.profilesPath, state.profileId);
    confineProviders(config, "rule-providers", QStringLiteral("rules"), state.profilesPath, state.profileId);
    ensureMap(config, "profile")["store-selected"] = false;
    config["geox-url"] = GeoResourceUrlMapExt::raw(patch.geoXUrl);
    config["global-ua"] = str(patch.globalUa ? *patch.globalUa : state.defaultUA);

    Json &hosts = ensureMap(config, "hosts");
    // A patch host replaces the profile's entry of the same name; the profile's other hosts stay.
    for (const auto &[name, value] : patch.hosts)
        hosts[str(name)] = splitAddresses(str(value));

    mergeDns(config, state);

    // Merged before the proxy groups but stored after them, so when the profile has neither key
    // "proxy-groups" comes ahead of "rules".
    Json rules = mergeRules(config, state);
    // With no groups in the state, the profile's own "proxy-groups" remain.
    if (!state.proxyGroups.isEmpty()) {
        Json groups = Json::array();
        for (const auto &group : state.proxyGroups)
            groups.push_back(group.toJson());
        config["proxy-groups"] = std::move(groups);
    }
    config["rules"] = std::move(rules);
    return config;
}

RealProfile makeRealProfile(MakeRealProfileState state) {
    // Digest and returned text come from the same encoded bytes, so the digest always matches the
    // text.
    const std::string text = yaml.encodeUtf8(makeRealConfig(std::move(state)));
    return {md5Hex(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))),
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))};
}

QCoro::Task<RealProfile> makeRealProfileTask(MakeRealProfileState state) {
    // The lambda is mutable because a captured state would otherwise be const, and moving from it
    // would copy the whole profile map.
    auto work = runInWorker([state = std::move(state)]() mutable { return makeRealProfile(std::move(state)); });
    co_return co_await std::move(work);
}
