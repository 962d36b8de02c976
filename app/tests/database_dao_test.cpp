/*
 * Runs the data access objects against a real SQLite file and checks both what they return and
 * what the file holds. Tests write through the DAOs or a Batch and read back through queries.
 * RawDb looks at the same file past the mapping code, or damages cells on purpose. Watcher
 * collects what a watched query delivers, so tests can tell which commits wake it. init() supplies
 * a new folder and database for each test; a few tests open their own database or worker to
 * control the clock, the path or the moment of closing.
 */
#include "database_test_support.h"
#include "common/common_print.h"

#include <QDir>
#include <QScopeGuard>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// The 24 hours equal the default that a damaged interval falls back to, which
// damagedCellsFallBackToDefaults relies on. Without an order the profile sorts after the ordered
// ones.
Profile profile(qint64 id, const QString &label, std::optional<qint64> order = std::nullopt) {
    return Profile{.id = id, .label = label, .autoUpdateDuration = 24h, .order = order};
}

// The line carries no order key, so it is set afterwards on a copy. List-replacing calls assign
// their own keys and can be given rules without one.
Rule rule(qint64 id, const QString &line, std::optional<QString> order = std::nullopt) {
    return Rule::parse(line, id).copyWith([&](Rule &r) { r.order = order; });
}

// A group without a profile; the DAO call or the companion supplies the owner.
ProxyGroup group(qint64 id, const QString &name, QList<QString> proxies = {}) {
    return ProxyGroup{.id = id, .name = name, .type = GroupType::Selector, .proxies = proxies};
}

// Keeps the order of the list, so comparing its result checks the sorting as well as the content.
QList<qint64> idsOf(const auto &list) {
    QList<qint64> out;
    for (const auto &item : list)
        out << item.id;
    return out;
}

// A missing key shows as "-", which keeps it apart from an empty one.
QStringList ordersOf(const QList<Rule> &rules) {
    QStringList out;
    for (const Rule &r : rules)
        out << r.order.value_or(QStringLiteral("-"));
    return out;
}

// Writes a single companion past the DAOs, for rows a test wants to shape itself, including ones
// the database must reject.
template <typename Table>
QCoro::Task<qint64> put(Database &db, const Companion<Table> &companion) {
    return TableInfoExt::put(db, companion);
}

// Replaces the whole table: profiles missing from the list are deleted, and the order of the rest
// becomes their position.
QCoro::Task<void> setProfiles(Database &db, const QList<Profile> &profiles) { return db.profilesDao().setAll(profiles); }

// Collects the deliveries of a watched query.
template <typename R>
struct Watcher {
    QList<R> seen;
    QStringList errors;
    // Declared last and therefore destroyed first, so a delivery can't reach the two lists after
    // they are gone.
    WatchSubscription subscription;
    explicit Watcher(const Query<R> &query) {
        // Both callbacks capture this, so a Watcher must stay where it was built and not be copied
        // or moved while subscribed.
        subscription = query.watch([this](const R &value) { seen << value; },
                                   [this](std::exception_ptr error) { errors << compactError(error); });
    }
    // Waits for at least that many deliveries. Surplus ones pass unnoticed, so a test that forbids
    // them also compares the exact size.
    bool waitFor(qsizetype count) { return spinUntil([&] { return seen.size() >= count; }); }
};

} // namespace

class DatabaseDaoTest : public QObject {
    Q_OBJECT

    DbFolder *_folder = nullptr;
    std::unique_ptr<Database> _db;

    Database &db() { return *_db; }

private Q_SLOTS:
    void init() {
        _folder = new DbFolder;
        _db = _folder->open();
    }
    // The database has to close its file before the folder is deleted.
    void cleanup() {
        _db.reset();
        delete _folder;
    }

    void profileRoundTrip() {
        // The values are chosen to show what storage loses: 1234 microseconds beyond the 90
        // minutes and 789 milliseconds beyond the full second. One label holds quotes, to test the
        // JSON escaping.
        const Profile stored{.id = 41,
                             .label = QStringLiteral("Home"),
                             .currentGroupName = QStringLiteral("Proxy"),
                             .url = QStringLiteral("https://example.com/sub?token=1"),
                             .lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1700000000789),
                             .autoUpdateDuration = 90min + 1234us,
                             .subscriptionInfo = SubscriptionInfo{1, 2, 3, 4},
                             .autoUpdate = false,
                             .selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("HK")},
                                             {QStringLiteral("Auto"), QStringLiteral("JP \"1\"")}},
                             .unfoldSet = {QStringLiteral("Proxy"), QStringLiteral("Auto")},
                             .overwriteType = OverwriteType::script,
                             .scriptId = 7,
                             .matchTarget = QStringLiteral("DIRECT"),
                             .order = 3};
        await(put(db(), ProfilesCompanionExt::toCompanion(stored)));
        RawDb raw(_folder->path());
        // The raw cells, joined by a bar. 90 minutes are 5400000 ms and 1234 us add 1, giving
        // 5400001; the date is stored in whole seconds, and false as 0.
        QCOMPARE(raw.value(QStringLiteral("SELECT auto_update_duration_millis, last_update_date, overwrite_type, "
                                          "selected_map, unfold_set, subscription_info, auto_update FROM profiles")),
                 QStringLiteral("5400001|1700000000|script|{\"Proxy\":\"HK\",\"Auto\":\"JP \\\"1\\\"\"}|[\"Proxy\",\"Auto\"]|"
                                "{\"upload\":1,\"download\":2,\"total\":3,\"expire\":4}|0"));
        const auto read = await(db().profilesDao().queryById(41).get());
        QVERIFY(read);
        // Only the sub-millisecond part of the interval and the sub-second part of the date are lost.
        const Profile expected = stored.copyWith([](Profile &p) {
            p.autoUpdateDuration = 90min + 1ms;
            p.lastUpdateDate = QDateTime::fromSecsSinceEpoch(1700000000);
        });
        QCOMPARE(*read, expected);
        // The map keeps its insertion order through the JSON text: sorting by name would put Auto
        // first.
        QCOMPARE(read->selectedMap.keys(), (QList<QString>{"Proxy", "Auto"}));
        QVERIFY(!await(db().profilesDao().queryById(42).get()));
    }

    void profileOrderAndReplace() {
        // NULL orders come last, by id; positions otherwise.
        await(db().profilesDao().putAll({ProfilesCompanionExt::toCompanion(profile(9, "n9")),
                                         ProfilesCompanionExt::toCompanion(profile(5, "n5")),
                                         ProfilesCompanionExt::toCompanion(profile(7, "o1", 1)),
                                         ProfilesCompanionExt::toCompanion(profile(8, "o0", 0))}));
        // 8 has order 0 and 7 has order 1. Then 5 and 9 follow by id, although 9 was written
        // first.
        QCOMPARE(idsOf(await(db().profilesDao().query().get())), (QList<qint64>{8, 7, 5, 9}));

        await(setProfiles(db(), {profile(2, "B"), profile(1, "A")}));
        const QList<Profile> stored = await(db().profilesDao().query().get());
        // The four earlier profiles are gone, and the list order wins over the ids: B gets
        // position 0 and A gets 1.
        QCOMPARE(idsOf(stored), (QList<qint64>{2, 1}));
        QCOMPARE(stored.at(0).order, std::optional<qint64>(0));
        QCOMPARE(stored.at(1).order, std::optional<qint64>(1));

        // The later of two value sets for one id wins.
        await(db().profilesDao().putAll({ProfilesCompanionExt::toCompanion(profile(3, "first")),
                                         ProfilesCompanionExt::toCompanion(profile(3, "second"))}));
        QCOMPARE(await(db().profilesDao().queryById(3).get())->label, QStringLiteral("second"));
    }

    void profileUpdateKeepsDependentsAndDeleteCascades() {
        // Builds rows that depend on the profiles in different ways: added rules, a group and one
        // global rule that no deletion of a profile may touch.
        await(setProfiles(db(), {profile(1, "A"), profile(2, "B")}));
        await(db().rulesDao().putProfileAddedRule(1, rule(100, "DOMAIN,a.com,DIRECT", "a0")));
        await(db().rulesDao().putProfileAddedRule(2, rule(101, "DOMAIN,b.com,DIRECT", "a0")));
        // Without a profile and a scene the rule is global.
        await(db().rulesDao()._put(rule(102, "MATCH,DIRECT", "a0"), std::nullopt, std::nullopt));
        await(put(db(), ProxyGroupsCompanionExt::toCompanion(group(200, "G"), 1)));

        // An upsert of an existing profile updates it in place: nothing cascades.
        await(put(db(), ProfilesCompanionExt::toCompanion(profile(1, "A renamed"))));
        // Deleting and reinserting the row under the same id would also rename the profile, but
        // would take its group and rule along through the cascade. The two counts of 1 rule that
        // out.
        QCOMPARE(await(db().proxyGroupsDao().count(1).get()), std::optional<qint64>(1));
        QCOMPARE(await(db().rulesDao().queryProfileAddedRules(1).get()).size(), 1);

        // The empty list deletes every profile with its groups, links and own rules; global rules stay.
        await(setProfiles(db(), {}));
        QVERIFY(await(db().profilesDao().query().get()).isEmpty());
        QCOMPARE(await(db().proxyGroupsDao().count(1).get()), std::optional<qint64>(0));
        RawDb raw(_folder->path());
        // The link of a global rule has the plain rule id as its key, here 102. Links of a profile
        // have composed keys such as 1_11_disabled.
        QCOMPARE(raw.rows(QStringLiteral("SELECT id FROM profile_rule_mapping")), (QStringList{"102"}));
        QCOMPARE(raw.rows(QStringLiteral("SELECT id FROM rules")), (QStringList{"102"}));
    }

    void scripts() {
        Batch batch;
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
        // Only queues the writes in the batch. Nothing reaches the database until runBatch, which
        // takes the batch over.
        db().scriptsDao().putAllWithBatch(batch, {Script{9, QStringLiteral("nine"), time}, Script{4, QStringLiteral("four"), time}});
        await(db().runBatch(std::move(batch)));
        // 9 was queued first, yet 4 comes first: the query sorts and doesn't return insertion
        // order.
        QCOMPARE(idsOf(await(db().scriptsDao().query().get())), (QList<qint64>{4, 9}));
        QCOMPARE(await(db().scriptsDao().get(9).get()), std::optional<Script>(Script{9, QStringLiteral("nine"), time}));
        QVERIFY(!await(db().scriptsDao().get(5).get()));
    }

    // The rules in effect for a profile are its own added ones followed by the global ones, less
    // those it has disabled. Both kinds can be disabled, and the test does one of each.
    void effectiveAddedRules() {
        await(setProfiles(db(), {profile(1, "P"), profile(2, "Q")}));
        auto &rules = db().rulesDao();
        await(rules.putProfileAddedRule(1, rule(10, "DOMAIN,a.com,DIRECT", "a0")));   // A
        await(rules.putProfileAddedRule(1, rule(11, "DOMAIN,b.com,DIRECT", "a1")));   // B
        await(rules.putProfileAddedRule(1, rule(12, "DOMAIN,c.com,DIRECT", "a2")));   // disabled below
        await(rules._put(rule(20, "GEOIP,CN,DIRECT", "a0"), std::nullopt, std::nullopt)); // G1
        await(rules._put(rule(21, "MATCH,Proxy", "a1"), std::nullopt, std::nullopt));     // G2
        await(rules.putProfileAddedRule(2, rule(30, "DOMAIN,q.com,DIRECT", "a0")));  // another profile's
        await(rules.putDisabledLink(1, 21));
        await(rules.putDisabledLink(1, 12));
        // For profile 1 the own rules 10, 11, 12 lose 12 and the global rules 20, 21 lose 21. Rule
        // 10 and rule 20 share the key a0, so keys alone don't decide: own rules go first.
        QCOMPARE(idsOf(await(rules.queryAddedRules(1).get())), (QList<qint64>{10, 11, 20}));
        // Profile 2 still gets both global rules, since a disabled link counts just for the
        // profile that made it.
        QCOMPARE(idsOf(await(rules.queryAddedRules(2).get())), (QList<qint64>{30, 20, 21}));
        QCOMPARE(idsOf(await(rules.queryGlobalRules().get())), (QList<qint64>{20, 21}));
        QCOMPARE(idsOf(await(rules.queryProfileDisabledRules(1).get())), (QList<qint64>{21, 12}));
        // This query feeds the editing list, so the disabled rule 12 stays in it with its key a2.
        QCOMPARE(ordersOf(await(rules.queryProfileAddedRules(1).get())), (QStringList{"a0", "a1", "a2"}));
        // Added and custom rules are separate scenes of the same table; three added rules leave
        // the custom list empty.
        QVERIFY(await(rules.queryProfileCustomRules(1).get()).isEmpty());
        // The fallback -1 keeps a count of zero apart from no count at all.
        QCOMPARE(await(rules.profileCustomRulesCount(1).get()).value_or(-1), 0);
    }

    void ruleEditsAndLinks() {
        await(setProfiles(db(), {profile(1, "P")}));
        auto &rules = db().rulesDao();
        await(rules.putProfileAddedRule(1, rule(10, "DOMAIN,a.com,DIRECT", "a0")));
        await(rules.putProfileAddedRule(1, rule(11, "DOMAIN,b.com,DIRECT", "a1")));

        // Editing through _put updates the rule and its link in place.
        await(rules.putProfileAddedRule(1, rule(10, "DOMAIN,a.org,REJECT", "a2")));
        const QList<Rule> added = await(rules.queryProfileAddedRules(1).get());
        QCOMPARE(idsOf(added), (QList<qint64>{11, 10}));
        QCOMPARE(RuleExt::rawValue(added.at(1)), QStringLiteral("DOMAIN,a.org,REJECT"));

        // Moving changes one key only.
        QCOMPARE(await(rules.orderProfileAddedRule(1, QStringLiteral("Zz"), 10)), 1);
        QCOMPARE(ordersOf(await(rules.queryProfileAddedRules(1).get())), (QStringList{"Zz", "a1"}));
        // Rule 10 has an added link but no custom one. Nothing matches the scene, so no row
        // changes.
        QCOMPARE(await(rules.orderProfileCustomRule(1, QStringLiteral("a5"), 10)), 0);

        QVERIFY(await(rules.putDisabledLink(1, 11)) > 0);
        await(rules.putDisabledLink(1, 11));
        RawDb raw(_folder->path());
        // The link's key is built from profile, rule and scene, so disabling twice writes the same
        // row and doesn't add a second.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM profile_rule_mapping WHERE id = '1_11_disabled'")),
                 QStringLiteral("1"));
        // The result tells whether a link was really removed: true once, then false.
        QVERIFY(await(rules.delDisabledLink(1, 11)));
        QVERIFY(!await(rules.delDisabledLink(1, 11)));

        // Deleting rules takes their links along.
        QCOMPARE(await(rules._delAll({10, 999})), 1);
        QCOMPARE(idsOf(await(rules.queryProfileAddedRules(1).get())), (QList<qint64>{11}));
    }

    void renameCustomRuleTarget() {
        await(setProfiles(db(), {profile(1, "P"), profile(2, "Q")}));
        auto &rules = db().rulesDao();
        // Four rules, of which one may change: 11 merely begins with the old name, 12 belongs to
        // the added scene and 13 to another profile.
        await(rules.putProfileCustomRule(1, rule(10, "DOMAIN,a.com,Old", "a0")));
        await(rules.putProfileCustomRule(1, rule(11, "DOMAIN,b.com,Old 2", "a1")));
        await(rules.putProfileAddedRule(1, rule(12, "DOMAIN,c.com,Old", "a0")));
        await(rules.putProfileCustomRule(2, rule(13, "DOMAIN,d.com,Old", "a0")));
        QCOMPARE(await(rules.renameCustomRuleTarget(1, QStringLiteral("New"), QStringLiteral("Old"))), 1);
        RawDb raw(_folder->path());
        // Read from the table directly, so the three rules that must keep their target are checked
        // along with the renamed one.
        QCOMPARE(raw.rows(QStringLiteral("SELECT id, rule_target FROM rules ORDER BY id")),
                 (QStringList{"10|New", "11|Old 2", "12|Old", "13|Old"}));
    }

    void customRuleListReplacement() {
        await(setProfiles(db(), {profile(1, "P"), profile(2, "Q")}));
        auto &rules = db().rulesDao();
        await(rules.putProfileCustomRule(1, rule(10, "DOMAIN,a.com,DIRECT", "a0")));
        await(rules.putProfileCustomRule(1, rule(11, "DOMAIN,b.com,DIRECT", "a1")));
        // The rule row is shared and each profile has its own link to it. This is what keeps rule
        // 11 alive at the end of the test.
        await(rules.putProfileCustomRule(2, rule(11, "DOMAIN,b.com,DIRECT", "a0"))); // shared with Q

        // Rule 12 is new, 10 stays with a changed target, and 11 loses its link to profile 1. The
        // rules carry no keys of their own.
        await(db().setProfileCustomData(1, {group(5, "G1"), group(6, "G2")},
                                        {rule(12, "DOMAIN,c.com,G1"), rule(10, "DOMAIN,a.com,G2")}));
        const QList<Rule> custom = await(rules.queryProfileCustomRules(1).get());
        QCOMPARE(idsOf(custom), (QList<qint64>{12, 10}));
        // Keys are given by position in the list: rule 12 gets a0 and rule 10 gets a1, although 10
        // held a0 before.
        QCOMPARE(ordersOf(custom), (QStringList{"a0", "a1"}));
        QCOMPARE(await(rules.profileCustomRulesCount(1).get()), std::optional<qint64>(2));
        const QList<ProxyGroup> groups = await(db().proxyGroupsDao().query(1).get());
        QCOMPARE(idsOf(groups), (QList<qint64>{5, 6}));
        // The groups were passed without an owner; the call fills in the profile.
        QCOMPARE(groups.at(0).profileId, std::optional<qint64>(1));

        // The empty list drops the profile's custom links and every rule left without one.
        await(db().setProfileCustomData(1, {}, {}));
        QVERIFY(await(rules.queryProfileCustomRules(1).get()).isEmpty());
        QCOMPARE(await(db().proxyGroupsDao().count(1).get()), std::optional<qint64>(0));
        RawDb raw(_folder->path());
        // Rules 10 and 12 had links from profile 1 alone and are deleted. Rule 11 is still linked
        // from profile 2.
        QCOMPARE(raw.rows(QStringLiteral("SELECT id FROM rules")), (QStringList{"11"}));
    }

    void failedBatchLeavesNothing() {
        await(setProfiles(db(), {profile(1, "P")}));
        Batch batch;
        // The rule and its first link are valid. The second link names profile 99, which doesn't
        // exist, so the batch fails after good writes have been queued.
        db().rulesDao().mergeWithBatch(batch, {rule(10, "DOMAIN,a.com,DIRECT")},
                                       {ProfileRuleLink{.profileId = 1, .ruleId = 10, .scene = RuleScene::added},
                                        ProfileRuleLink{.profileId = 99, .ruleId = 10, .scene = RuleScene::added}});
        QVERIFY(awaitError(db().runBatch(std::move(batch))).contains(QStringLiteral("FOREIGN KEY constraint failed")));
        RawDb raw(_folder->path());
        // Adding up both tables proves in one number that the valid rule and its link were rolled
        // back too.
        QCOMPARE(raw.value(QStringLiteral("SELECT (SELECT COUNT(*) FROM rules) + (SELECT COUNT(*) FROM profile_rule_mapping)")),
                 QStringLiteral("0"));
    }

    void proxyGroups() {
        await(setProfiles(db(), {profile(1, "P"), profile(2, "Q")}));
        auto &groups = db().proxyGroupsDao();
        QVERIFY(await(groups.query(1).get()).isEmpty());
        // A profile without groups must report zero and not an absent count, which the fallback
        // would turn into -1.
        QCOMPARE(await(groups.count(1).get()).value_or(-1), 0);

        // Two member names are traps for the rename below: AB begins with A, and x"A contains a
        // quote and ends in A. The field use holds an A that must stay.
        const ProxyGroup full{.profileId = std::nullopt,
                              .id = 5,
                              .name = QStringLiteral("Auto"),
                              .type = GroupType::URLTest,
                              .proxies = QList<QString>{"A", "AB", "C", "x\"A"},
                              .use = QList<QString>{"A"},
                              .interval = 300,
                              .lazy = true,
                              .disableUDP = false,
                              .url = QStringLiteral("https://cp.example/generate_204"),
                              .hidden = true,
                              .icon = QStringLiteral("https://icons.example/a.png")};
        Batch batch;
        groups.setAllWithBatch(1, batch, {full, group(6, "Other", {"A"})});
        // A group of profile 2 goes into the same batch. It shows later that renaming and clearing
        // stop at the profile.
        batch.upsert(ProxyGroupsCompanionExt::toCompanion(group(7, "Q group", {"A"}), 2, QStringLiteral("a0")));
        await(db().runBatch(std::move(batch)));
        QList<ProxyGroup> stored = await(groups.query(1).get());
        QCOMPARE(stored.size(), 2);
        // The stored group equals the given one except for what setAllWithBatch fills in: the
        // owner and the key for the first position.
        QCOMPARE(stored.at(0), full.copyWith([](ProxyGroup &g) {
            g.profileId = 1;
            g.order = QStringLiteral("a0");
        }));
        RawDb raw(_folder->path());
        // A flag set to false is stored as 0, whereas include_all was never set and stays NULL.
        // The two must remain distinguishable.
        QCOMPARE(raw.value(QStringLiteral("SELECT type, lazy, disable_u_d_p, include_all FROM proxy_groups WHERE id = 5")),
                 QStringLiteral("url-test|1|0|NULL"));

        // Whole member names only; "use" and other profiles stay.
        QCOMPARE(await(groups.renameProxies(1, QStringLiteral("B\\"), QStringLiteral("A"))), 2);
        stored = await(groups.query(1).get());
        QCOMPARE(*stored.at(0).proxies, (QList<QString>{"B\\", "AB", "C", "x\"A"}));
        QCOMPARE(*stored.at(0).use, (QList<QString>{"A"}));
        QCOMPARE(*stored.at(1).proxies, (QList<QString>{"B\\"}));
        QCOMPARE(*await(groups.query(2).get()).at(0).proxies, (QList<QString>{"A"}));
        // Here the old name contains a quote, so it has to be matched in its escaped form. Only
        // group 5 has it.
        QCOMPARE(await(groups.renameProxies(1, QStringLiteral("Z"), QStringLiteral("x\"A"))), 1);
        QCOMPARE(*await(groups.query(1).get()).at(0).proxies, (QList<QString>{"B\\", "AB", "C", "Z"}));

        // Moving a group changes its key.
        await(groups.order(1, QStringLiteral("b0"), stored.at(0)));
        QCOMPARE(idsOf(await(groups.query(1).get())), (QList<qint64>{6, 5}));

        Batch clear;
        // An empty list removes the profile's groups; the two counts below show that the other
        // profile keeps its own.
        groups.setAllWithBatch(1, clear, {});
        await(db().runBatch(std::move(clear)));
        QCOMPARE(await(groups.count(1).get()), std::optional<qint64>(0));
        QCOMPARE(await(groups.count(2).get()), std::optional<qint64>(1));

        // Written past the mapping code, because the enum has no such value to store. The group of
        // profile 2 is then unreadable.
        raw.exec(QStringLiteral("UPDATE proxy_groups SET type = 'weird'"));
        QVERIFY(await(groups.query(2).get()).isEmpty()); // left out with a warning
    }

    void iconHistory() {
        FakeClock clock;
        // A database of its own, driven by the fake clock, so access times can be compared
        // exactly. The local name hides the fixture's db().
        auto db = _folder->open(clock);
        auto &icons = db->iconRecordsDao();
        // A full history of 1000 addresses, the oldest first.
        Batch fill;
        // Times rise with the number: 0.png gets 1000 and is the oldest, 1.png gets 1001 and is
        // the next oldest.
        for (int i = 0; i < IconRecordsDao::maxRecords; ++i) {
            IconRecordsCompanion c;
            c.set(IconRecords::url, QStringLiteral("https://i.example/%1.png").arg(i)).set(IconRecords::lastAccessed, 1000 + i);
            fill.upsert(c);
        }
        await(db->runBatch(std::move(fill)));
        // Taken before any put, as the base for the expected times below.
        const qint64 now = clock.now().toMSecsSinceEpoch();

        // Refreshing a known address removes nothing.
        await(icons.put(QStringLiteral("https://i.example/0.png")));
        // The table was full, but a known address needs no room. Had the limit been applied before
        // the lookup, an entry would be missing here.
        RawDb raw(_folder->path());
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM icon_records")), QStringLiteral("1000"));
        // 0.png jumps from the oldest to the newest entry, which leaves 1.png as the next to go.
        QCOMPARE(raw.value(QStringLiteral("SELECT last_accessed FROM icon_records WHERE url LIKE '%/0.png'")), QString::number(now));

        // The 1001st address pushes out the least recently used one.
        clock.advance(5ms);
        await(icons.put(QStringLiteral("https://new.example/x.png")));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM icon_records")), QStringLiteral("1000"));
        // 1.png was the oldest entry after 0.png had been refreshed, so it makes room for the new
        // address.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM icon_records WHERE url LIKE '%/1.png'")), QStringLiteral("0"));

        // putIfAbsent keeps a known address's time.
        clock.advance(5ms);
        // The clock now stands at now + 10, but the entry keeps now + 5 from its first put.
        await(icons.putIfAbsent(QStringLiteral("https://new.example/x.png")));
        QCOMPARE(raw.value(QStringLiteral("SELECT last_accessed FROM icon_records WHERE url LIKE 'https://new%'")),
                 QString::number(now + 5));

        // The keyword may match anywhere in the address, here in its host part.
        const QList<IconRecord> found = await(icons.query(QStringLiteral("new.example")));
        QCOMPARE(found, (QList<IconRecord>{IconRecord{QStringLiteral("https://new.example/x.png"), now + 5}}));
        const QList<IconRecord> all = await(icons.query(QString()));
        // An empty keyword filters nothing. The newest come first: x.png at now + 5, then 0.png at
        // now.
        QCOMPARE(all.size(), 1000);
        QCOMPARE(all.at(0).url, QStringLiteral("https://new.example/x.png"));
        QCOMPARE(all.at(1).url, QStringLiteral("https://i.example/0.png"));

        // The keyword matches literally: % and _ are no wildcards.
        await(icons.put(QStringLiteral("https://w.example/100%_a.png")));
        // As a wildcard, "%" would match the whole history and "0_p" would match 0.png. A lone
        // backslash must neither match nor break the pattern.
        for (const auto &[keyword, expected] : std::initializer_list<std::pair<const char *, int>>{
                 {"100%_a", 1}, {"%", 1}, {"_a", 1}, {"0_p", 0}, {"\\", 0}})
            QCOMPARE(await(icons.query(QString::fromUtf8(keyword))).size(), expected);
    }

    void restoreBatches() {
        // Only empty lists: the database is not even opened.
        await(db().restore({}, {}, {}, {}, {}));
        // The database opens its file on first use, so the missing file proves that no statement
        // ran.
        QVERIFY(!QFile::exists(_folder->path()));

        // Profiles without links: profiles only.
        await(db().restore({profile(2, "B", 5), profile(1, "A")}, {}, {}, {}, {}));
        // Restoring keeps the given orders: profile 2 has order 5 and comes first, profile 1 has
        // none and goes last.
        QCOMPARE(idsOf(await(db().profilesDao().query().get())), (QList<qint64>{2, 1}));
        RawDb raw(_folder->path());
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM profile_rule_mapping")), QStringLiteral("0"));

        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
        // Rule 10 is linked twice: once without a profile, which makes it global, and once as
        // disabled for profile 3. The links arrive with and without keys, to show that neither
        // form is taken over.
        await(db().restore({profile(3, "C")}, {Script{8, QStringLiteral("s"), time}},
                           {rule(10, "GEOIP,CN,DIRECT"), rule(11, "DOMAIN,a.com,DIRECT")},
                           {ProfileRuleLink{.ruleId = 10},
                            ProfileRuleLink{.profileId = 3, .ruleId = 11, .scene = RuleScene::added, .order = QStringLiteral("zz")},
                            ProfileRuleLink{.profileId = 3, .ruleId = 10, .scene = RuleScene::disabled}},
                           {group(30, "G").copyWith([](ProxyGroup &g) { g.profileId = 3; })}));
        // Keys follow the position in the list across scenes. The given key zz is replaced by a1.
        QCOMPARE(raw.rows(QStringLiteral("SELECT id, \"order\" FROM profile_rule_mapping ORDER BY \"order\"")),
                 (QStringList{"10|a0", "3_11_added|a1", "3_10_disabled|a2"}));
        // Rule 10 is global but disabled for profile 3, which leaves rule 11.
        QCOMPARE(idsOf(await(db().rulesDao().queryAddedRules(3).get())), (QList<qint64>{11}));
        // Unlike setProfileCustomData, restore takes the owner from the group itself.
        QCOMPARE(await(db().proxyGroupsDao().count(3).get()), std::optional<qint64>(1));
        QCOMPARE(await(db().scriptsDao().query().get()).size(), 1);
    }

    // One damaged cell costs its field, never the list: the field takes its default and a warning
    // names the row; a rule or group whose kind cannot be read is left out with a warning.
    void damagedCellsFallBackToDefaults() {
        // The labels name the damage a row will get. Profile 6 stays intact and shows that its
        // neighbours' damage doesn't spread.
        await(setProfiles(db(), {profile(1, "map"), profile(2, "type"), profile(3, "interval"), profile(4, "date"),
                                 profile(5, "info"), profile(6, "fine")}));
        // Rule 11 and group 22 stay intact for the same purpose. Group 21 will have damaged fields
        // but a readable type, so it has to survive.
        await(db().setProfileCustomData(1, {group(20, "A"), group(21, "B"), group(22, "C")},
                                        {rule(10, "MATCH,DIRECT"), rule(11, "DOMAIN,a.example,DIRECT")}));
        RawDb raw(_folder->path());
        // Each statement breaks a cell in its own way: the wrong JSON type, no JSON, an unknown
        // name, text in place of a number, a value out of range.
        raw.exec(QStringLiteral("UPDATE profiles SET selected_map = '[\"x\"]', unfold_set = 'nope' WHERE id = 1"));
        raw.exec(QStringLiteral("UPDATE profiles SET overwrite_type = 'weird', script_id = 'seven' WHERE id = 2"));
        // This fits a 64-bit number of milliseconds, but overflows once converted to the finer
        // unit that Duration has to use for microseconds.
        raw.exec(QStringLiteral("UPDATE profiles SET auto_update_duration_millis = 9000000000000000000 WHERE id = 3"));
        raw.exec(QStringLiteral("UPDATE profiles SET last_update_date = 1e300 WHERE id = 4"));
        raw.exec(QStringLiteral("UPDATE profiles SET subscription_info = '{\"upload\": \"many\"}' WHERE id = 5"));
        raw.exec(QStringLiteral("UPDATE rules SET rule_action = 'BOGUS' WHERE id = 10"));
        raw.exec(QStringLiteral("UPDATE proxy_groups SET type = 'weird' WHERE id = 20"));
        raw.exec(QStringLiteral("UPDATE proxy_groups SET proxies = '{' , interval = 'often' WHERE id = 21"));

        QStringList lines;
        bool offLoop = false;
        // The handler captures the local variables by reference and could be called from another
        // thread, so it also notes where it runs. One stray call is enough to set offLoop for
        // good.
        commonPrint().setConsole([&](const QString &line) {
            lines << line;
            offLoop |= QThread::currentThread() != QCoreApplication::instance()->thread();
        });
        // Declared after the variables the handler uses, so it removes the handler before they go
        // out of scope, even when a check leaves the test early.
        const auto restore = qScopeGuard([] { commonPrint().setConsole({}); });
        const QList<Profile> profiles = await(db().profilesDao().query().get());
        const QList<Rule> rules = await(db().rulesDao().queryProfileCustomRules(1).get());
        const QList<ProxyGroup> groups = await(db().proxyGroupsDao().query(1).get());
        // Eleven damages, one warning each: seven in the profiles, two for the skipped rule and
        // group, two in group 21. They are logged through the event loop and may arrive after the
        // queries have returned.
        QVERIFY(spinUntil([&] { return lines.size() >= 11; }));

        QCOMPARE(idsOf(profiles), (QList<qint64>{1, 2, 3, 4, 5, 6}));
        QVERIFY(profiles.at(0).selectedMap.isEmpty() && profiles.at(0).unfoldSet.isEmpty());
        QCOMPARE(profiles.at(1).overwriteType, OverwriteType::standard);
        QCOMPARE(profiles.at(1).scriptId, std::nullopt);
        QCOMPARE(profiles.at(2).autoUpdateDuration, Duration(24h));
        QCOMPARE(profiles.at(3).lastUpdateDate, std::nullopt);
        QCOMPARE(profiles.at(4).subscriptionInfo, std::nullopt);
        // setAll numbered the profiles by position, so the sixth has order 5. Otherwise the row is
        // unchanged.
        QCOMPARE(profiles.at(5), profile(6, "fine").copyWith([](Profile &p) { p.order = 5; }));
        QCOMPARE(idsOf(rules), QList<qint64>{11});
        // Group 20 can't exist without a readable type and is left out. Group 21 loses just two
        // fields and stays.
        QCOMPARE(idsOf(groups), (QList<qint64>{21, 22}));
        QCOMPARE(groups.at(0).proxies, std::nullopt);
        QCOMPARE(groups.at(0).interval, std::nullopt);

        QVERIFY(!offLoop); // logged from the event loop, not from the database thread
        // The texts are beginnings of lines, so details of the underlying error may follow them.
        // On failure QVERIFY2 prints the one that is missing.
        for (const char *start : {"Discarded damaged profile 1 selected_map and restored defaults: JsonTypeError",
                                     "Discarded damaged profile 1 unfold_set", "Discarded damaged profile 2 overwrite_type",
                                     "Discarded damaged profile 2 script_id", "Discarded damaged profile 3 auto_update_duration_millis",
                                     "Discarded damaged profile 4 last_update_date", "Discarded damaged profile 5 subscription_info",
                                     "Skipped damaged rule 10: Invalid argument", "Skipped damaged proxy group 20: FormatException: unknown group type (weird)",
                                     "Discarded damaged proxy group 21 proxies", "Discarded damaged proxy group 21 interval"})
            QVERIFY2(!lines.filter(QStringLiteral("[APP] ") + QLatin1String(start)).isEmpty(), start);
    }

    void watchRegisteredBeforeTheDatabaseOpens() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("later"));
        // The path is asked for through a function and the folder is created later, so the first
        // attempt to open the file fails.
        Database later([folder]() -> QString { return folder + QStringLiteral("/database.sqlite"); });
        Watcher<QList<Profile>> profiles(later.profilesDao().query());
        QVERIFY(spinUntil([&] { return !profiles.errors.isEmpty(); })); // the folder is missing
        QVERIFY(profiles.seen.isEmpty());

        // The first statement that opens the database brings the first delivery, writes the next.
        QVERIFY(QDir().mkpath(folder));
        // A query on another table is enough: opening the database wakes the waiting watch, which
        // nobody registered again.
        QVERIFY(await(later.scriptsDao().query().get()).isEmpty());
        QVERIFY(profiles.waitFor(1));
        QVERIFY(profiles.seen.at(0).isEmpty());
        await(setProfiles(later, {profile(1, "A")}));
        QVERIFY(profiles.waitFor(2));
        QCOMPARE(idsOf(profiles.seen.last()), QList<qint64>{1});
        // The one error from the missing folder. Recovering must not report another.
        QCOMPARE(profiles.errors.size(), 1);
    }

    void resultsOnTheirWayHomeReachTheirCallersWhenTheWorkerCloses() {
        // The worker goes away (destroyed, or closed at the application's exit) right after a job
        // was queued: its caller hears the result, and work asked for while that result is
        // delivered is refused instead of waiting for good.
        for (const bool destroy : {true, false}) {
            // A fresh folder for each round, since the worker is closed in two different ways.
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("closing.sqlite"));
            auto worker = std::make_unique<SqlWorker>([path] { return path; }, [](SqlConnection &) {});
            // The second job is started while worker.reset() is already destroying the object,
            // when the unique_ptr is empty. The plain pointer still reaches it.
            SqlWorker *raw = worker.get();
            std::optional<int> first;
            QString second;
            // The coroutine refers to the lambda's captures after it has been suspended, so the
            // lambda has to be a named variable that outlives it.
            auto caller = [&]() -> QCoro::Task<> {
                QCoro::Task<int> a = raw->run<int>([](SqlConnection &) { return 7; });
                first = co_await std::move(a);
                try {
                    // Runs when the first result is delivered, which is in the middle of closing.
                    // Accepting this job would leave its caller waiting for a thread that no
                    // longer works.
                    QCoro::Task<int> b = raw->run<int>([](SqlConnection &) { return 8; });
                    co_await std::move(b);
                    second = QStringLiteral("answered");
                } catch (...) {
                    second = compactError(std::current_exception());
                }
            };
            // A task starts running at once, so the first job is queued by the time this line is
            // done and the coroutine waits for its result.
            QCoro::Task<> running = caller();
            if (destroy) {
                worker.reset();
            } else {
                raw->close();
                // Closing twice must do no harm, as the destructor follows at the end of the
                // round.
                raw->close();
            }
            // There is no spinning before these checks: both outcomes have to be delivered before
            // reset() or close() returns.
            QCOMPARE(first, std::optional<int>(7));
            QVERIFY2(second.contains(QStringLiteral("the database is closed")), qPrintable(second));
        }
    }

    void watchedQueriesFollowCommits() {
        Watcher<QList<Profile>> profiles(db().profilesDao().query());
        QVERIFY(profiles.waitFor(1)); // at once
        QVERIFY(profiles.seen.at(0).isEmpty());

        await(setProfiles(db(), {profile(1, "A"), profile(2, "B")}));
        QVERIFY(profiles.waitFor(2));
        QCOMPARE(idsOf(profiles.seen.last()), (QList<qint64>{1, 2}));

        // Two watches on different tables. setProfileCustomData writes both in one call, and each
        // watch must hear of it.
        Watcher<QList<ProxyGroup>> groups(db().proxyGroupsDao().query(1));
        Watcher<std::optional<qint64>> customCount(db().rulesDao().profileCustomRulesCount(1));
        QVERIFY(groups.waitFor(1) && customCount.waitFor(1));
        await(db().setProfileCustomData(1, {group(5, "G")}, {rule(10, "MATCH,G")}));
        QVERIFY(groups.waitFor(2) && customCount.waitFor(2));
        QCOMPARE(customCount.seen.last(), std::optional<qint64>(1));

        // A write to another table does not re-deliver; a failed one neither.
        const qsizetype profileDeliveries = profiles.seen.size();
        await(db().iconRecordsDao().put(QStringLiteral("https://i.example/a.png")));
        // Profile 7 doesn't exist, so the foreign key rejects the link. The test just needs a
        // write that fails.
        QVERIFY(awaitError(put(db(), ProfileRuleLinksCompanionExt::toCompanion(ProfileRuleLink{.profileId = 7, .ruleId = 1})))
                != QStringLiteral("<no error>"));
        // The value 5 is no boolean and violates the column's CHECK. This failed write concerns
        // the watched table itself, and still must not wake the watch.
        QVERIFY(awaitError(put(db(), ProfilesCompanionExt::toCompanion(profile(1, "A")).set(ProfilesTable::autoUpdate, 5)))
                .contains(QStringLiteral("CHECK")));

        // Deleting the profile reaches the groups and the rule links through the cascade.
        await(setProfiles(db(), {profile(2, "B")}));
        // No statement names groups or links here; they go through the foreign keys. The watches
        // must hear of it all the same, or the lists would show rows that are gone.
        QVERIFY(groups.waitFor(3) && customCount.waitFor(3));
        QVERIFY(groups.seen.last().isEmpty());
        QCOMPARE(customCount.seen.last(), std::optional<qint64>(0));
        QVERIFY(profiles.waitFor(profileDeliveries + 1));
        // Exactly one more than before: the icon write and the two failed writes added nothing.
        QCOMPARE(profiles.seen.size(), profileDeliveries + 1);
        QCOMPARE(idsOf(profiles.seen.last()), (QList<qint64>{2}));

        // A failed read reaches the stream as an error; a cancelled watch hears nothing more.
        Watcher<int> failing(db().query<int>({QStringLiteral("profiles")}, [](SqlConnection &) -> int {
            throw FormatException(QStringLiteral("unreadable"));
        }));
        QVERIFY(spinUntil([&] { return !failing.errors.isEmpty(); }));
        QVERIFY(failing.errors.first().contains(QStringLiteral("unreadable")));
        groups.subscription.cancel();
        // Counted right after cancelling. Both writes below touch the groups and would otherwise
        // add deliveries.
        const qsizetype groupDeliveries = groups.seen.size();
        await(db().setProfileCustomData(2, {group(6, "H")}, {}));
        await(setProfiles(db(), {}));
        // This watch is still active, and its fourth delivery shows that notifications for the
        // writes have been sent. Without the wait, the comparison below could run too early to
        // catch an unwanted one.
        QVERIFY(customCount.waitFor(4));
        QCOMPARE(groups.seen.size(), groupDeliveries);
    }
};

// The tests need an application object without a window: deliveries pass through its event loop,
// and damagedCellsFallBackToDefaults compares against its thread.
QTEST_GUILESS_MAIN(DatabaseDaoTest)
#include "database_dao_test.moc"
