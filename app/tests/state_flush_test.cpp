// Shortcuts of the flush: dependents of a written cell visited through its fan-out, runs of cells
// of one declaration, and rebuilds that find the sources they watched before.

// Qt first: moc cannot read the standard headers cells.h starts with.
#include <QCoreApplication>
#include <QTest>

#include "task_test_support.h"

#include "providers/cells.h"

namespace {

struct FlushSettings {
    QString name;
    int count = 0;
    bool operator==(const FlushSettings &) const = default;
};

// Member k watches the source; member 0 takes another route while fanRouteProvider says so:
// 1 watches only another cell, 2 also watches a cell derived from the source (one level deeper).
inline const auto fanSourceProvider = valueCell<int>("fanSourceProvider", Lifetime::keepAlive, 0);
inline const auto fanRouteProvider = valueCell<int>("fanRouteProvider", Lifetime::keepAlive, 0);
inline const auto fanOtherProvider = valueCell<int>("fanOtherProvider", Lifetime::keepAlive, 7);
inline const auto fanDoubledProvider = derivedCell<int>("fanDoubledProvider", Lifetime::autoDispose,
                                                        [](Ref &ref) { return ref.watch(fanSourceProvider) * 2; });
inline const auto fanMemberProvider =
    derivedFamily<int, int>("fanMemberProvider", Lifetime::autoDispose, [](Ref &ref, const int &k) {
        const int route = k == 0 ? ref.watch(fanRouteProvider) : 0;
        if (route == 1)
            return ref.watch(fanOtherProvider);
        if (route == 2)
            return ref.watch(fanSourceProvider) + ref.watch(fanDoubledProvider) + 1000;
        return ref.watch(fanSourceProvider) * 10 + k;
    });

inline const auto slotFamily =
    valueFamily<int, int>("slotFamily", Lifetime::keepAlive, [](const int &k) { return k * 100; });
inline const auto keyProvider = valueCell<int>("keyProvider", Lifetime::keepAlive, 1);
int pickBuilds = 0;
inline const auto pickProvider = derivedCell<int>("pickProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++pickBuilds;
    return ref.watch(slotFamily(ref.watch(keyProvider)));
});

inline const auto flushSettingsProvider =
    valueCell<FlushSettings>("flushSettingsProvider", Lifetime::keepAlive, FlushSettings{QStringLiteral("a"), 1});
inline const auto wholeProvider = valueCell<bool>("wholeProvider", Lifetime::keepAlive, false);
int shapeBuilds = 0;
inline const auto shapeProvider = derivedCell<int>("shapeProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++shapeBuilds;
    if (ref.watch(wholeProvider))
        return int(ref.watch(flushSettingsProvider).name.size());
    return ref.watch(flushSettingsProvider, [](const FlushSettings &s) { return s.count; });
});

// Records "<who>=<value>" for every notification, in order.
struct FlushLog {
    QStringList lines;
    auto recorder(const QString &who) {
        return [this, who](const int *, const int &next) { lines << QStringLiteral("%1=%2").arg(who).arg(next); };
    }
};

} // namespace

class StateFlushTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { settle(); }

    // A listener of the source pulls member 0 onto another route before the fan-out reaches it:
    // member 0 leaves the source's dependents (it no longer watches it), or moves one level deeper
    // (it now also watches a cell derived from the source, and is told after that cell). Either way
    // every member is told once.
    void membersMovedDuringTheFlushAreToldOnce_data() {
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("member0");
        QTest::newRow("away from the source") << 1 << QStringLiteral("m0=7");
        QTest::newRow("one level deeper") << 2 << QStringLiteral("m0=1003");
    }
    void membersMovedDuringTheFlushAreToldOnce() {
        QFETCH(int, route);
        QFETCH(QString, member0);
        Container container;
        FlushLog log;
        // Member 0 is the source's first dependent, so the fan-out would reach it first.
        std::vector<CellSubscription<int>> subscriptions;
        subscriptions.push_back(container.listen(fanMemberProvider(0), log.recorder(QStringLiteral("m0"))));
        subscriptions.push_back(container.listen(fanDoubledProvider, log.recorder(QStringLiteral("doubled"))));
        for (int k : {1, 2})
            subscriptions.push_back(container.listen(fanMemberProvider(k), log.recorder(QStringLiteral("m%1").arg(k))));
        subscriptions.push_back(container.listen(fanSourceProvider, [&](const int *, const int &value) {
            log.lines << QStringLiteral("source=%1").arg(value);
            container.notifier(fanRouteProvider).setValue(route);
            QCOMPARE(container.read(fanMemberProvider(0)), route == 1 ? 7 : 1003); // fresh when pulled
        }));
        container.notifier(fanSourceProvider).setValue(1);
        QCOMPARE(log.lines.first(), QStringLiteral("source=1"));
        if (route == 2)
            QVERIFY(log.lines.indexOf(QStringLiteral("doubled=2")) < log.lines.indexOf(member0));
        QStringList told = log.lines;
        told.sort();
        QCOMPARE(told, (QStringList{QStringLiteral("doubled=2"), member0, QStringLiteral("m1=11"),
                                    QStringLiteral("m2=12"), QStringLiteral("source=1")}));

        // The next write reaches everything that still watches the source, and nothing else.
        log.lines.clear();
        subscriptions.pop_back();
        container.notifier(fanSourceProvider).setValue(2);
        QCOMPARE(log.lines.size(), route == 1 ? 3 : 4);
        QCOMPARE(container.read(fanMemberProvider(0)), route == 1 ? 7 : 1006);
    }

    // A flush that fails half-way through a fan-out (a feedback loop) leaves the dependents it did
    // not reach queued: the next flush tells them, and later writes reach every one.
    void failedFlushLosesNoDependent() {
        Container container;
        QMap<int, int> told;
        std::vector<CellSubscription<int>> subscriptions;
        for (int k : {0, 1, 2, 3})
            subscriptions.push_back(
                container.listen(fanMemberProvider(k), [&told, k](const int *, const int &value) { told[k] = value; }));
        // Member 1 writes the source back, so the fan-out that fails has members after it queued.
        auto feedback = container.listen(fanMemberProvider(1), [&](const int *, const int &value) {
            container.notifier(fanSourceProvider).setValue(value / 10 + 1);
        });
        QVERIFY_THROWS_EXCEPTION(StateError, container.notifier(fanSourceProvider).setValue(1));
        feedback.close();
        container.read(fanSourceProvider); // flushes what the failed flush left
        // Member 0 comes first in each round and hits the limit; the others hear their last change.
        for (int k : {1, 2, 3})
            QCOMPARE(told.value(k), container.read(fanMemberProvider(k)));
        container.notifier(fanSourceProvider).setValue(500);
        for (int k : {0, 1, 2, 3})
            QCOMPARE(told.value(k), 5000 + k);
    }

    // A rebuild that watches another member of a family than last time watches that member.
    void rebuildFollowsTheFamilyMemberItWatches() {
        pickBuilds = 0;
        Container container;
        FlushLog log;
        auto subscription = container.listen(pickProvider, log.recorder(QStringLiteral("pick")));
        QCOMPARE(container.read(pickProvider), 100);
        container.notifier(slotFamily(1)).setValue(101);
        container.notifier(keyProvider).setValue(2);
        QCOMPARE(log.lines, (QStringList{QStringLiteral("pick=101"), QStringLiteral("pick=200")}));
        const int builds = pickBuilds;
        container.notifier(slotFamily(1)).setValue(102); // no longer watched
        QCOMPARE(pickBuilds, builds);
        container.notifier(slotFamily(2)).setValue(201);
        QCOMPARE(log.lines.last(), QStringLiteral("pick=201"));
    }

    // A build that watches a cell whole where it watched a part of it before (and back) sees the
    // changes the new way of watching selects.
    void rebuildSwitchesBetweenWholeAndPart() {
        Container container;
        FlushLog log;
        auto subscription = container.listen(shapeProvider, log.recorder(QStringLiteral("shape")));
        auto &settings = container.notifier(flushSettingsProvider);
        shapeBuilds = 0;
        settings.setValue(FlushSettings{QStringLiteral("ab"), 1}); // the part did not change
        QCOMPARE(shapeBuilds, 0);
        container.notifier(wholeProvider).setValue(true);
        QCOMPARE(log.lines, QStringList{QStringLiteral("shape=2")});
        settings.setValue(FlushSettings{QStringLiteral("abc"), 1});
        QCOMPARE(log.lines.last(), QStringLiteral("shape=3"));
        container.notifier(wholeProvider).setValue(false);
        QCOMPARE(log.lines.last(), QStringLiteral("shape=1"));
        shapeBuilds = 0;
        settings.setValue(FlushSettings{QStringLiteral("abcd"), 1});
        QCOMPARE(shapeBuilds, 0);
        settings.setValue(FlushSettings{QStringLiteral("abcd"), 4});
        QCOMPARE(log.lines.last(), QStringLiteral("shape=4"));
    }
};

QTEST_GUILESS_MAIN(StateFlushTest)
#include "state_flush_test.moc"
