/*
 * Runs Qt Test cases against the state cells that show a change before the database has stored it,
 * using a real database in a temporary folder. Tests write through a cell's notifier, check the
 * list shown at once, then wait until the database's own reading or a direct SQL query agrees.
 * Between the cells and the database sits an access object that records writes and can hold or
 * fail them by name, which lets a test choose when an answer arrives and whether it is an error.
 * The main rules checked are rollback on failure, no return to older readings, and distinct order
 * keys after quick moves.
 */
#include "console_capture.h"
#include "state_test_support.h"

#include "providers/state/database_cells.h"
#include "providers/state/rule_cells.h"

#include <QTest>

#include <future>

namespace {

// Only the constant start of the console line: the exception text follows it, so tests filter by
// this prefix and check the rest separately.
const QString failedLine = QStringLiteral("Optimistic database write failed: ");
const QString failedTip = QStringLiteral("Failed to save the change; it has been rolled back");

// Leaving out the order gives an unordered row, which the database lists after the ordered ones.
Profile profile(qint64 id, const QString &label, std::optional<qint64> order = std::nullopt) {
    Profile p;
    p.id = id;
    p.label = label;
    p.order = order;
    return p;
}

// The profile id is fixed at 1, so these rows show up in proxyGroupsProvider(1). No order is set
// here, which leaves the key to the code under test.
ProxyGroup groupRow(qint64 id, const QString &name, QList<QString> proxies = {}) {
    ProxyGroup g;
    g.id = id;
    g.profileId = 1;
    g.name = name;
    g.proxies = std::move(proxies);
    return g;
}

// Each rule targets DIRECT; a test that needs another target has to change the stored row itself.
// An order that is absent and one that is an empty string are different inputs, and
// rulePutKeysAndPlaces uses both.
Rule rule(qint64 id, const QString &content, std::optional<QString> order = std::nullopt) {
    Rule r;
    r.id = id;
    r.ruleAction = RuleAction::DOMAIN;
    r.content = content;
    r.ruleTarget = QStringLiteral("DIRECT");
    r.order = std::move(order);
    return r;
}

// Reduces a list to its ids in list order, so one comparison checks both membership and position.
template <typename T>
QList<qint64> idsOf(const QList<T> &list) {
    QList<qint64> out;
    for (const T &item : list)
        out << item.id;
    return out;
}

// A row without a key yields "-" instead of being skipped, so the result has one entry per row and
// a missing key fails the comparison visibly.
template <typename T>
QStringList keysOf(const QList<T> &list) {
    QStringList out;
    for (const T &item : list)
        out << item.order.value_or(QStringLiteral("-"));
    return out;
}

// Works for cells whose value is wrapped in a loading state. The profiles cell hands out a plain
// list, so tests wait for its expected size instead.
template <typename H>
bool loaded(Container &container, const H &handle) {
    return container.read(handle).isLoaded();
}

} // namespace

// Qt Test calls init before and cleanup after each test function and each data row, so no test
// sees rows, recorded writes or armed failures left by another.
class StateDatabaseCellsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolder> folder;
    // The access object keeps using this database and the container keeps using the access object,
    // so the members are declared in that order: C++ destroys them in reverse, users before what
    // they use.
    std::unique_ptr<Database> db;
    std::unique_ptr<FlakyAccess> access;
    std::unique_ptr<Container> container;

    // Goes straight to the database, past the access object, so seeding neither adds to the
    // recorded writes nor uses up a failure armed with failNext. Call it before the cells are
    // first read unless the test wants them to see a foreign change.
    void seed(const QList<Profile> &profiles, const QList<Rule> &rules = {}, const QList<ProfileRuleLink> &links = {},
              const QList<ProxyGroup> &groups = {}) {
        await(db->restore(profiles, {}, rules, links, groups));
    }
    // Reads what is really stored, independent of any cell. Each row becomes one string with its
    // columns joined by a bar: id 2 with order 0 gives "2|0".
    QStringList raw(const QString &sql) { return rowsOf(*db, sql); }

    // Keeps the database's worker busy until the returned promise is kept: writes queue behind it.
    std::pair<std::shared_ptr<std::promise<void>>, QCoro::Task<bool>> holdWorker() {
        // The job blocks the worker, not the test's thread, so cells can still be used meanwhile.
        // The caller must keep the promise and then await the returned task. If a failed check
        // leaves the test early, destroying the promise also makes the future ready, so the worker
        // isn't blocked for good.
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        QCoro::Task<bool> busy = db->run<bool>([opened](SqlConnection &) {
            opened.wait();
            return true;
        });
        return {gate, std::move(busy)};
    }
    // Lets every answer the database has queued so far, and what they post in turn, arrive.
    void drain() {
        // An empty job is answered only after the work queued ahead of it, and processEvents then
        // delivers what those answers posted. That delivery can queue new database work, hence the
        // further rounds; three is a fixed bound, not a wait for idleness.
        for (int i = 0; i < 3; ++i) {
            await(db->run<bool>([](SqlConnection &) { return true; }));
            QCoreApplication::processEvents();
        }
    }

private Q_SLOTS:
    // Built from the bottom up: each object needs the one made before it. The seed puts the flaky
    // access object in place of the container's usual data access, so cell writes go through it.
    void init() {
        folder = std::make_unique<DbFolder>();
        db = folder->open();
        access = std::make_unique<FlakyAccess>(*db);
        container = std::make_unique<Container>(std::vector<Seed>{dataAccessProvider.seed(access.get())});
    }
    // Takes down the users first: the container with its cells, then the access object, then the
    // database, and last the folder holding the database's files.
    void cleanup() {
        container.reset();
        access.reset();
        db.reset();
        folder.reset();
    }

    // ---- profiles ----

    void profilePutShowsAtOnceWithAUniqueLabel() {
        // Both "home" and "home(1)" are taken, so the first free label for another "home" is
        // "home(2)".
        seed({profile(1, QStringLiteral("home"), 0), profile(2, QStringLiteral("home(1)"), 1)});
        Profiles &profiles = container->notifier(profilesProvider);
        QVERIFY(spinUntil([&] { return profiles.value().size() == 2; }));

        // The spaces around the name are trimmed before the search for a free label; otherwise "
        // home " would count as unused and be kept. The new row has no order and is shown first
        // for now.
        profiles.put(profile(3, QStringLiteral("  home ")));
        QCOMPARE(idsOf(profiles.value()), (QList<qint64>{3, 1, 2}));
        QCOMPARE(profiles.value().first().label, QStringLiteral("home(2)"));
        // A label that is blank after trimming falls back to the row's id, here "4".
        profiles.put(profile(4, QStringLiteral("   ")));
        QCOMPARE(profiles.value().first().label, QStringLiteral("4"));

        // The database's own order (unordered rows last) replaces the optimistic one.
        QVERIFY(spinUntil([&] { return profiles.value().size() == 4 && profiles.value().first().id == 1; }));
        QCOMPARE(raw(QStringLiteral("SELECT label FROM profiles WHERE id = 3")), QStringList{QStringLiteral("home(2)")});
    }

    void profileFailedWriteRollsBackAndIsReported() {
        seed({profile(1, QStringLiteral("a"), 0)});
        Profiles &profiles = container->notifier(profilesProvider);
        QVERIFY(spinUntil([&] { return profiles.value().size() == 1; }));
        NoticeRecorder recorder;
        ConsoleCapture console;
        // Armed by method name and used up by the next such call, so it has to be set before the
        // update that should fail.
        access->failNext(QStringLiteral("putProfile"));

        Held held(*container, profilesProvider);
        profiles.updateProfile(1, [](const Profile &p) { return profile(p.id, QStringLiteral("b"), p.order); });
        QCOMPARE(profiles.value().first().label, QStringLiteral("a")); // failed at once, rolled back
        // Two changes: "b" shown optimistically, then "a" put back. A count of 0 would mean the
        // new label was never shown, which the label check above can't tell apart from a rollback.
        QCOMPARE(held.changes, 2);
        QCOMPARE(recorder.notices.size(), 1);
        QCOMPARE(recorder.notices.first().first, failedTip);
        QVERIFY(recorder.notices.first().second == MessageLevel::error);
        QCOMPARE(console.lines.filter(failedLine).size(), 1);
        QVERIFY(console.contains(failedLine + QStringLiteral("AppException")));
        QVERIFY(console.lines.filter(failedLine).first().contains(QStringLiteral("injected failure of putProfile")));

        // An unknown id changes and writes nothing.
        access->writes.clear();
        profiles.updateProfile(99, [](const Profile &p) { return p; });
        QVERIFY(access->writes.isEmpty());
    }

    void waitingWritesRethrowWithoutReport() {
        seed({profile(1, QStringLiteral("a"), 0), profile(2, QStringLiteral("b"), 1)});
        Profiles &profiles = container->notifier(profilesProvider);
        QVERIFY(spinUntil([&] { return profiles.value().size() == 2; }));
        NoticeRecorder recorder;
        ConsoleCapture console;
        // The two failures are armed together but wait for different methods, so the delete and
        // the put each meet their own.
        access->failNext(QStringLiteral("removeProfile"));
        access->failNext(QStringLiteral("putProfile"));

        // Here the caller awaits the result, so the error reaches it as an exception and the cell
        // reports nothing itself; otherwise the user would be told twice. The list is still rolled
        // back, as with writes that nobody awaits.
        QCOMPARE(awaitError(profiles.del(1)), QStringLiteral("AppException: injected failure of removeProfile"));
        QCOMPARE(idsOf(profiles.value()), (QList<qint64>{1, 2}));
        QCOMPARE(awaitError(profiles.putAndWait(profile(3, QStringLiteral("c")))),
                 QStringLiteral("AppException: injected failure of putProfile"));
        QCOMPARE(idsOf(profiles.value()), (QList<qint64>{1, 2}));
        QVERIFY(recorder.notices.isEmpty());
        QVERIFY(!console.contains(failedLine));

        // The armed failure has been used up, so the same delete now goes through. This also shows
        // that the rollback left the row in a state that can be deleted again.
        await(profiles.del(1));
        QVERIFY(spinUntil([&] { return idsOf(profiles.value()) == QList<qint64>{2}; }));
    }

    void reorderWritesOnlyChangedPositions() {
        seed({profile(1, QStringLiteral("a"), 0), profile(2, QStringLiteral("b"), 1), profile(3, QStringLiteral("c"), 2)});
        Profiles &profiles = container->notifier(profilesProvider);
        QVERIFY(spinUntil([&] { return profiles.value().size() == 3; }));
        Held held(*container, profilesProvider);

        // Each row already has its position, so there must be no notification and no write.
        profiles.reorder(profiles.value());
        QCOMPARE(held.changes, 0);
        QVERIFY(!access->writes.contains(QStringLiteral("putProfiles")));

        const QList<Profile> current = profiles.value();
        // Indexes into the copy taken above, so the order is c, a, b: id 3 moves from position 2
        // to 0, id 1 from 0 to 1, id 2 from 1 to 2.
        profiles.reorder({current[2], current[0], current[1]});
        QCOMPARE(idsOf(profiles.value()), (QList<qint64>{3, 1, 2}));
        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT id FROM profiles ORDER BY \"order\"")) == QStringList{"3", "1", "2"};
        }));

        // setAndReorder renumbers from 0 and drops the rows not given.
        profiles.setAndReorder({current[1], current[0]});
        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT id, \"order\" FROM profiles ORDER BY \"order\"")) == QStringList{"2|0", "1|1"};
        }));
    }

    // ---- a reading taken before the newest write ----

    // Two writes in a row: the database's answer to the first, read before the second ran, arrives
    // after the second is shown. It must not put the first back (the proxies page then lost the
    // group the user had just opened). Each cell with optimistic writes, through its own path.
    void olderReadingNeverReplacesANewerWrite_data() {
        // The number picks the branch in the write lambda and the table queried at the end, so the
        // three must stay in step.
        QTest::addColumn<int>("cell");
        QTest::newRow("profiles") << 0;
        QTest::newRow("proxy groups") << 1;
        QTest::newRow("custom rules") << 2;
    }
    void olderReadingNeverReplacesANewerWrite() {
        QFETCH(int, cell);
        // One row for each of the three cells, so every data row can use the same setup and wait
        // for the same loads.
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("r"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::custom}}, {groupRow(10, QStringLiteral("a"))});
        Profiles &profiles = container->notifier(profilesProvider);
        ProxyGroups &groups = container->notifier(proxyGroupsProvider(1));
        ProfileCustomRules &rules = container->notifier(profileCustomRulesProvider(1));
        // What the cell shows, each time it changes.
        QStringList shown;
        // Repeats in a row are folded, so a reading that merely confirms the shown text leaves no
        // trace. A step back does: G, U, G would be recorded as three entries.
        auto record = [&](const QString &text) {
            if (shown.isEmpty() || shown.last() != text)
                shown << text;
        };
        auto profilesSeen = container->listen(profilesProvider, [&](const auto *, const QList<Profile> &list) {
            if (!list.isEmpty())
                record(list.first().currentGroupName.value_or(QStringLiteral("-")));
        });
        auto groupsSeen = container->listen(proxyGroupsProvider(1), [&](const auto *, const AsyncValue<QList<ProxyGroup>> &v) {
            if (const auto *list = v.valueOrNull(); list && !list->isEmpty())
                record(list->first().name);
        });
        auto rulesSeen = container->listen(profileCustomRulesProvider(1), [&](const auto *, const AsyncValue<QList<Rule>> &v) {
            if (const auto *list = v.valueOrNull(); list && !list->isEmpty())
                record(list->first().content.value_or(QString()));
        });
        QVERIFY(spinUntil([&] {
            return profiles.value().size() == 1 && loaded(*container, proxyGroupsProvider(1))
                && loaded(*container, profileCustomRulesProvider(1));
        }));
        // Drops the seeded texts seen while loading, so the comparisons below see only the two
        // writes.
        shown.clear();

        // The worker has to be blocked before the first write. Both writes then queue up behind
        // it, and no answer can arrive until the second is already shown.
        auto [gate, busy] = holdWorker();
        auto write = [&](const QString &text) {
            if (cell == 0)
                profiles.updateProfile(1, [&](const Profile &p) {
                    return p.copyWith([&](Profile &q) { q.currentGroupName = text; });
                });
            else if (cell == 1)
                QVERIFY(await(groups.put(groupRow(10, text))));
            else
                rules.put(rule(5, text, QStringLiteral("a0")));
        };
        write(QStringLiteral("G"));
        write(QStringLiteral("U"));
        QCOMPARE(shown, (QStringList{"G", "U"}));
        // From here the worker finishes its blocking job and then runs the queued writes. The
        // drain lets their answers and readings arrive before the check that nothing more was
        // shown.
        gate->set_value();
        QVERIFY(await(std::move(busy)));
        drain();
        // If the reading for the first write were accepted, G would show up again after U and
        // lengthen this list.
        QCOMPARE(shown, (QStringList{"G", "U"}));
        const QString stored = cell == 0   ? QStringLiteral("SELECT current_group_name FROM profiles")
                               : cell == 1 ? QStringLiteral("SELECT name FROM proxy_groups")
                                           : QStringLiteral("SELECT content FROM rules");
        QCOMPARE(raw(stored), QStringList{"U"});
    }

    // A reading dropped while a write was in flight is made good once the write is back, even when
    // the write changed nothing (another writer's change is not lost).
    void readingDroppedDuringAWriteIsReadAgain() {
        seed({profile(1, QStringLiteral("p"), 0)}, {}, {}, {groupRow(10, QStringLiteral("a"))});
        ProxyGroups &groups = container->notifier(proxyGroupsProvider(1));
        Held held(*container, proxyGroupsProvider(1));
        QVERIFY(spinUntil([&] { return loaded(*container, proxyGroupsProvider(1)); }));
        SharedFuture<void> gate;
        // The copy shares its state with the local gate, so completing the local one later
        // releases the write waiting in the access object.
        access->hold = gate;
        access->failNext(QStringLiteral("putProxyGroup"));
        NoticeRecorder recorder;
        // The answer is true even though the write will fail, because the name is free; the
        // failure comes later as a notice.
        QVERIFY(await(groups.put(groupRow(11, QStringLiteral("mine"))))); // held, then fails
        // Another writer adds a group meanwhile; its reading arrives while the write is out.
        await(db->restore({profile(1, QStringLiteral("p"), 0)}, {}, {}, {},
                          {groupRow(10, QStringLiteral("a")), groupRow(12, QStringLiteral("theirs"))}));
        drain();
        // After the drain the foreign reading has arrived, yet group 12 is not shown and the
        // unsaved 11 stays, since the write is still out.
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{10, 11}));
        gate.complete();
        // Rollback alone would give only 10. That 12 appears shows the list was read again after
        // the failure, although the failed write itself gave the database nothing to announce.
        QVERIFY(spinUntil([&] { return idsOf(groups.value()) == QList<qint64>{10, 12}; }));
        QCOMPARE(recorder.notices.size(), 1);
    }

    // ---- rollback only while still the latest ----

    void olderFailureNeverUndoesANewerWrite() {
        seed({profile(1, QStringLiteral("p"), 0)}, {}, {}, {groupRow(10, QStringLiteral("g"))});
        ProxyGroups &groups = container->notifier(proxyGroupsProvider(1));
        Held held(*container, proxyGroupsProvider(1));
        QVERIFY(spinUntil([&] { return loaded(*container, proxyGroupsProvider(1)); }));
        NoticeRecorder recorder;
        ConsoleCapture console;
        SharedFuture<void> gate;
        access->hold = gate;
        access->failNext(QStringLiteral("putProxyGroup"));

        // The first put takes the armed failure, the second does not. Both are accepted at once
        // and stack up: 10, 11, then 10, 11, 12.
        QVERIFY(await(groups.put(groupRow(11, QStringLiteral("first")))));  // held, fails later
        QVERIFY(await(groups.put(groupRow(12, QStringLiteral("second"))))); // stored
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{10, 11, 12}));
        gate.complete(); // the first write fails now, before the database has delivered anything
        // The failure is still reported once, even though its rollback must not touch the list:
        // going back to just 10 would also hide the successful group 12.
        QCOMPARE(recorder.notices.size(), 1);
        QCOMPARE(console.lines.filter(failedLine).size(), 1);
        // The first write's rollback is skipped: the cell keeps the later list until the database
        // delivers its own, which holds only what was stored.
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{10, 11, 12}));
        QVERIFY(spinUntil([&] { return idsOf(groups.value()) == QList<qint64>{10, 12}; }));

        // A failing write that is still the latest goes back to the list before it.
        access->hold.reset();
        access->failNext(QStringLiteral("removeProxyGroup"));
        // Nothing was written after this delete, so its rollback applies and brings 12 back.
        groups.del(12);
        QVERIFY(spinUntil([&] { return recorder.notices.size() == 2; }));
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{10, 12}));
    }

    void failedWriteBeforeLoadLeavesTheStoredList() {
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("old"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::custom}});
        NoticeRecorder recorder;
        access->failNext(QStringLiteral("putProfileRule"));
        Held held(*container, profileCustomRulesProvider(1));
        ProfileCustomRules &rules = container->notifier(profileCustomRulesProvider(1));
        // Makes sure the test really covers the case: the put below must come while the stored
        // list has not been read yet.
        QVERIFY(!loaded(*container, profileCustomRulesProvider(1)));
        rules.put(rule(6, QStringLiteral("new")));
        QVERIFY(spinUntil([&] { return recorder.notices.size() == 1; }));
        // The rollback must end at the stored list. An empty list would mean it went back to the
        // state before loading, and a 6 would mean the failed rule was kept.
        QCOMPARE(idsOf(rules.value()), QList<qint64>{5});
    }

    // ---- proxy groups ----

    void proxyGroupPutRefusesTakenNamesAndRenamesReferences() {
        // Group B lists both "A" and "AB": renaming A must change the first entry and leave the
        // second, so replacing by substring would be caught.
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("x.com"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::custom}},
             {groupRow(10, QStringLiteral("A")), groupRow(11, QStringLiteral("B"), {QStringLiteral("A"), QStringLiteral("AB")}),
              groupRow(13, QStringLiteral("B"))}); // older data may repeat a name
        // The rule helper can only target DIRECT, so the reference to group A is set by SQL,
        // before any cell has read the rows.
        execOn(*db, QStringLiteral("UPDATE rules SET rule_target = 'A' WHERE id = 5"));
        ProxyGroups &groups = container->notifier(proxyGroupsProvider(1));
        Held held(*container, proxyGroupsProvider(1));
        QVERIFY(spinUntil([&] { return loaded(*container, proxyGroupsProvider(1)); }));

        access->writes.clear();
        QVERIFY(!await(groups.put(groupRow(12, QStringLiteral("A")))));   // new groupRow, taken name
        QVERIFY(!await(groups.put(groupRow(11, QStringLiteral("A")))));   // rename onto another groupRow
        QVERIFY(access->writes.isEmpty());
        // Index 1 is id 11, whose name B is also held by id 13. Keeping one's own name must be
        // allowed even then, or neither of the two could be edited any more.
        ProxyGroup same = groups.value().at(1);
        same.type = GroupType::URLTest;
        QVERIFY(await(groups.put(same))); // an edit keeping its name
        QVERIFY(await(groups.put(groups.value().at(2))));

        // A failed rename stores nothing of it and rolls back.
        NoticeRecorder recorder;
        access->failNext(QStringLiteral("putProxyGroup"));
        ProxyGroup renamed = groups.value().at(0);
        renamed.name = QStringLiteral("C");
        renamed.icon = QStringLiteral("");
        // Again true despite the failure: the name C is free. The write fails at once, so the list
        // shows A again by the next line.
        QVERIFY(await(groups.put(renamed)));
        QCOMPARE(groups.value().at(0).name, QStringLiteral("A"));

        renamed.icon = QStringLiteral("https://icons.test/c.png");
        QVERIFY(await(groups.put(renamed)));
        // The rename also has to reach the rule that targets the group, otherwise it would point
        // to a name that no longer exists.
        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT rule_target FROM rules WHERE id = 5")) == QStringList{"C"};
        }));
        // Group 11 now lists C and an untouched AB and keeps the type from the earlier edit, while
        // group 13 is as before.
        QCOMPARE(raw(QStringLiteral("SELECT name, proxies, type FROM proxy_groups ORDER BY id")),
                 (QStringList{QStringLiteral("C|[]|select"), QStringLiteral(R"(B|["C","AB"]|url-test)"),
                              QStringLiteral("B|[]|select")}));
        QCOMPARE(raw(QStringLiteral("SELECT url FROM icon_records")), QStringList{"https://icons.test/c.png"});
    }

    void twoQuickMovesKeepDistinctKeys() {
        seed({profile(1, QStringLiteral("p"), 0)}, {}, {},
             {groupRow(10, QStringLiteral("a")), groupRow(11, QStringLiteral("b")), groupRow(12, QStringLiteral("c"))});
        ProxyGroups &groups = container->notifier(proxyGroupsProvider(1));
        Held held(*container, proxyGroupsProvider(1));
        QVERIFY(spinUntil([&] { return loaded(*container, proxyGroupsProvider(1)); }));
        const QStringList before = keysOf(groups.value());

        groups.order(0, 2); // a after c, with no upper bound
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{11, 12, 10}));
        QVERIFY(groups.value().at(2).order > before.at(2));
        // The stored order may still be the old one here, so the key must come from the list as
        // shown. The ids go 11, 12, 10 to 12, 10, 11, and the last move returns them to 11, 12,
        // 10.
        groups.order(0, 2); // at once again: b after a's new key
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{12, 10, 11}));
        groups.order(2, 0); // b before c
        QCOMPARE(idsOf(groups.value()), (QList<qint64>{11, 12, 10}));
        const QStringList keys = keysOf(groups.value());
        // Strictly ascending as strings: two equal keys would leave the order of their rows
        // undefined once the database sorts by them.
        QVERIFY(keys[0] < keys[1] && keys[1] < keys[2]);

        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT id FROM proxy_groups ORDER BY \"order\"")) == QStringList{"11", "12", "10"};
        }));
        QVERIFY(spinUntil([&] { return keysOf(groups.value()) == keys; })); // the stored keys come back

        // Out of range: fails before any change.
        access->writes.clear();
        // With three groups the valid indexes are 0 to 2, so 3 is just past the end and -1 just
        // before the start.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, groups.order(3, 0));
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, groups.order(0, -1));
        QVERIFY(access->writes.isEmpty());
    }

    void writeBeforeFirstLoadWaitsForIt() {
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("old"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::added}}, {groupRow(10, QStringLiteral("a"))});

        // Nothing watches the lists yet: each write loads its list first.
        QVERIFY(await(container->notifier(proxyGroupsProvider(1)).put(groupRow(11, QStringLiteral("b")))));
        container->notifier(profileAddedRulesProvider(1)).put(rule(6, QStringLiteral("new")));
        // The new group goes to the end of its list (10, 11), while the new rule goes to the front
        // (6, 5).
        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT id FROM proxy_groups ORDER BY \"order\"")) == QStringList{"10", "11"}
                && raw(QStringLiteral("SELECT rule_id FROM profile_rule_mapping ORDER BY \"order\"")) == QStringList{"6", "5"};
        }));
        // Two distinct keys show that the new one was made with the stored one in view.
        // COUNT(DISTINCT) skips NULL, so this also proves that both rows have a key.
        QCOMPARE(raw(QStringLiteral("SELECT COUNT(DISTINCT \"order\") FROM proxy_groups")), QStringList{"2"});
    }

    // ---- rules ----

    void rulePutKeysAndPlaces() {
        seed({profile(1, QStringLiteral("p"), 0)});
        ProfileCustomRules &rules = container->notifier(profileCustomRulesProvider(1));
        Held held(*container, profileCustomRulesProvider(1));
        QVERIFY(spinUntil([&] { return loaded(*container, profileCustomRulesProvider(1)); }));

        // The first key in an empty list is "a0". Later rules go in front of it and need smaller
        // keys, so "a0" stays the largest here.
        rules.put(rule(1, QStringLiteral("one")));
        QCOMPARE(keysOf(rules.value()), QStringList{"a0"});
        rules.put(rule(2, QStringLiteral("two"), QString())); // an empty key counts as none
        QCOMPARE(idsOf(rules.value()), (QList<qint64>{2, 1}));
        QVERIFY(*rules.value().at(0).order < QStringLiteral("a0"));
        Rule edited = rules.value().at(1);
        edited.content = QStringLiteral("uno");
        rules.put(edited); // replaced in place, same key
        QCOMPARE(idsOf(rules.value()), (QList<qint64>{2, 1}));
        QVERIFY(spinUntil([&] {
            return raw(QStringLiteral("SELECT r.content, l.\"order\" FROM rules r JOIN profile_rule_mapping l ON l.rule_id = r.id"
                                      " ORDER BY l.\"order\""))
                       .last()
                == QStringLiteral("uno|a0");
        }));

        // Moves: last to first, then first to last.
        rules.put(rule(3, QStringLiteral("three")));
        QVERIFY(spinUntil([&] { return idsOf(rules.value()) == QList<qint64>{3, 2, 1}; }));
        // From 3, 2, 1 this takes the last rule to the front, giving 1, 3, 2, and the next move
        // takes it back. Only the moved rule's key is checked, against its new neighbour.
        rules.order(2, 0);
        QCOMPARE(idsOf(rules.value()), (QList<qint64>{1, 3, 2}));
        QVERIFY(rules.value().at(0).order < rules.value().at(1).order);
        rules.order(0, 2);
        QCOMPARE(idsOf(rules.value()), (QList<qint64>{3, 2, 1}));
        QVERIFY(rules.value().at(2).order > rules.value().at(1).order);
    }

    void ruleDelAllKeepsRulesOtherListsHold() {
        // Older data can link one rule row to several profiles.
        seed({profile(1, QStringLiteral("p"), 0), profile(2, QStringLiteral("q"), 1)},
             {rule(5, QStringLiteral("shared")), rule(6, QStringLiteral("own"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::custom},
              ProfileRuleLink{.profileId = 2, .ruleId = 5, .scene = RuleScene::custom},
              ProfileRuleLink{.profileId = 1, .ruleId = 6, .scene = RuleScene::custom}});
        ProfileCustomRules &first = container->notifier(profileCustomRulesProvider(1));
        Held held1(*container, profileCustomRulesProvider(1));
        Held held2(*container, profileCustomRulesProvider(2));
        QVERIFY(spinUntil([&] {
            return loaded(*container, profileCustomRulesProvider(1)) && loaded(*container, profileCustomRulesProvider(2));
        }));

        // The links of profile 1 go, but a rule row goes only when no list holds it any more: 6 is
        // deleted, 5 stays for profile 2. The id 99 is in no list and is passed over.
        first.delAll({5, 6, 99});
        QVERIFY(first.value().isEmpty());
        QVERIFY(spinUntil([&] { return raw(QStringLiteral("SELECT id FROM rules")) == QStringList{"5"}; }));
        QCOMPARE(idsOf(container->notifier(profileCustomRulesProvider(2)).value()), QList<qint64>{5});

        // This removes the last link to rule 5, so now its row has to go as well.
        container->notifier(profileCustomRulesProvider(2)).delAll({5});
        QVERIFY(spinUntil([&] { return raw(QStringLiteral("SELECT id FROM rules")).isEmpty(); }));
    }

    void disabledRuleIds() {
        // Links without a profile id make the rules global; they appear in globalRulesProvider and
        // can be disabled for one profile.
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("global")), rule(6, QStringLiteral("g2"))},
             {ProfileRuleLink{.ruleId = 5}, ProfileRuleLink{.ruleId = 6}});
        ProfileDisabledRuleIds &disabled = container->notifier(profileDisabledRuleIdsProvider(1));
        Held held(*container, profileDisabledRuleIdsProvider(1));
        Held global(*container, globalRulesProvider);
        QVERIFY(spinUntil([&] { return loaded(*container, profileDisabledRuleIdsProvider(1)); }));

        disabled.put(5);
        disabled.put(6);
        // The id disabled last comes first, so putting 5 and then 6 gives 6, 5.
        QCOMPARE(disabled.value(), (QList<qint64>{6, 5}));
        // Waits for earlier notifications before the count is taken as a baseline, so the
        // comparison below concerns only the calls that should change nothing.
        QVERIFY(spinUntil([&] { return disabled.value().size() == 2 && held.changes >= 3; }));
        const int changes = held.changes;
        access->writes.clear();
        disabled.put(5); // present: same list, the link is written again
        QCOMPARE(access->writes, QStringList{"putDisabledLink"});
        disabled.del(99); // absent: same list
        QCOMPARE(held.changes, changes);
        disabled.del(5);
        QVERIFY(spinUntil([&] { return disabled.value() == QList<qint64>{6}; }));
        QVERIFY(spinUntil([&] { return loaded(*container, globalRulesProvider); }));
        // Disabling works through links of its own: the global list still holds both rules in
        // their order.
        QCOMPARE(idsOf(*container->read(globalRulesProvider).valueOrNull()), (QList<qint64>{5, 6}));
    }

    // ---- scripts and counts ----

    void scriptsAndCounts() {
        seed({profile(1, QStringLiteral("p"), 0)}, {rule(5, QStringLiteral("r"))},
             {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::custom}}, {groupRow(10, QStringLiteral("a"))});
        Scripts &scripts = container->notifier(scriptsProvider);
        Held held(*container, scriptsProvider);
        // Watches a script that does not exist yet, so the cell has to follow it through being
        // added and later removed.
        Held script(*container, scriptProvider(2));
        Held groups(*container, proxyGroupsCountProvider(1));
        Held rules(*container, customRulesCountProvider(1));

        scripts.put(Script{.id = 1, .label = QStringLiteral("One")});
        scripts.put(Script{.id = 2, .label = QStringLiteral("Two")});
        QVERIFY(spinUntil([&] { return scripts.value().size() == 2; }));
        // Names are compared with case, so "One" is found and "one" is not.
        QVERIFY(scripts.isExits(QStringLiteral("One")));
        QVERIFY(!scripts.isExits(QStringLiteral("one")));
        QVERIFY(spinUntil([&] { return container->read(scriptProvider(2)).isLoaded(); }));
        QCOMPARE(container->read(scriptProvider(2)).valueOrNull()->value().label, QStringLiteral("Two"));
        // The id 7 is unknown and must not stop 2 from being removed.
        scripts.delAll({2, 7});
        QCOMPARE(idsOf(scripts.value()), QList<qint64>{1});
        QVERIFY(spinUntil([&] { return raw(QStringLiteral("SELECT id FROM scripts")) == QStringList{"1"}; }));
        QVERIFY(spinUntil([&] {
            // Two layers: the pointer is null until the cell has loaded, while the optional behind
            // it is empty when no such script exists. A deleted script must end as loaded and
            // empty, not as loading.
            const auto *script = container->read(scriptProvider(2)).valueOrNull();
            return script && !script->has_value();
        }));

        QVERIFY(spinUntil([&] {
            // These are pointers, so a loaded count of 0 would pass here too and fail in the
            // comparison below with its value, not as a timeout.
            return container->read(proxyGroupsCountProvider(1)).valueOrNull()
                && container->read(customRulesCountProvider(1)).valueOrNull();
        }));
        QCOMPARE(*container->read(proxyGroupsCountProvider(1)).valueOrNull(), 1);
        QCOMPARE(*container->read(customRulesCountProvider(1)).valueOrNull(), 1);
    }
};

// Supplies a main with a QCoreApplication, whose event loop delivers the database's answers, and
// needs no display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(StateDatabaseCellsTest)
#include "state_database_cells_test.moc"
