#pragma once

// A profile with the custom override over a real database file in a temporary folder, and a core
// that answers the profile's parsed configuration: proxies "HK 01", "JP 02" and "node-0001" ...
// (2000 of them unless told otherwise, so a target chooser holds thousands of names), rule sets
// "ads" and "streaming", sub-rules "lan" and "office". Shared by the custom rules page's tests and
// its screenshots.

#include "../database_test_support.h"

#include "common/clock.h"
#include "providers/container.h"
#include "providers/core_handler.h"
#include "providers/state/data_access.h"
#include "providers/state/global_state.h"

#include <QTemporaryDir>

namespace custom_rules_world {

inline constexpr qint64 profileId = 1;

class ConfigCore : public CoreHandler {
public:
    Json config;
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return {}; }
    QCoro::Task<Json> getConfig(qint64) override {
        Json answer = config;
        co_return answer;
    }
};

inline Json configuration(int numbered) {
    Json proxies = Json::array();
    proxies.push_back({{"name", "HK 01"}, {"type", "ss"}});
    proxies.push_back({{"name", "JP 02"}, {"type", "vmess"}});
    for (int i = 1; i <= numbered; ++i)
        proxies.push_back(
            {{"name", QStringLiteral("node-%1").arg(i, 4, 10, QLatin1Char('0')).toStdString()}, {"type", "trojan"}});
    Json config = Json::object();
    config["proxies"] = proxies;
    config["rule-providers"] = Json::parse(R"({"ads": {}, "streaming": {}})");
    config["sub-rules"] = Json::parse(R"({"lan": [], "office": []})");
    return config;
}

struct World {
    QTemporaryDir folder;
    SystemClock clock;
    ConfigCore core;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<Container> container;

    // Opens the database, stores the custom profile and makes the container the process's. The
    // configuration holds that many numbered proxies.
    void start(int numbered = 2000) {
        const QString file = folder.filePath(QStringLiteral("database.sqlite"));
        db = std::make_unique<Database>([file] { return file; }, clock);
        access = std::make_unique<DataAccess>(*db);
        core.config = configuration(numbered);
        container = std::make_unique<Container>(
            std::vector<Seed>{dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(&core)});
        globalState().setContainer(*container);
        Profile profile;
        profile.id = profileId;
        profile.label = QStringLiteral("Custom");
        profile.overwriteType = OverwriteType::custom;
        await(access->putProfile(profile));
    }
    // Replaces the profile's custom rules (configuration lines) and groups (name, type).
    void setCustom(const QStringList &rules, const QList<std::pair<QString, GroupType>> &groups = {}) {
        QList<Rule> list;
        for (const QString &line : rules)
            list.append(Rule::parse(line));
        QList<ProxyGroup> proxyGroups;
        qint64 id = 100;
        for (const auto &[name, type] : groups) {
            ProxyGroup group;
            group.id = ++id;
            group.profileId = profileId;
            group.name = name;
            group.type = type;
            proxyGroups.append(group);
        }
        await(db->setProfileCustomData(profileId, proxyGroups, list));
    }
    void stop() {
        container.reset();
        access.reset();
        if (db)
            settleDatabase(*db);
        db.reset();
    }
};

} // namespace custom_rules_world
