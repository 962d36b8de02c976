/*
 * Drives OverwriteStageFlow on a fake clock: names are staged, time moves by exact steps, and the
 * edited group is read back to see when the commit landed. Staged names sit in a cell of the
 * editor container until a delayed commit, known by its tag, turns them into a new group through
 * applyStaged() and the cell is emptied. The clock, the debouncer and the set of pending tags are
 * shared by the whole process, so init() and cleanup() must set them up and clear them around each
 * test.
 */
#include "console_capture.h"

#include "common/clock.h"
#include "common/debouncer.h"
#include "common/errors.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/runtime.h"
#include "ui/views/overwrite/overwrite_stage.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

ProxyGroup group(QList<QString> proxies) {
    ProxyGroup g;
    g.id = 7;
    g.name = QStringLiteral("Auto");
    g.proxies = std::move(proxies);
    return g;
}

} // namespace

// Staged removals and additions reaching the edited group through one debounced commit per list,
// on an injected clock.
class OverwriteStageTest : public QObject {
    Q_OBJECT

    FakeClock *_clock = nullptr;
    // The editor is built on top of the root, so it is declared after it and destroyed before it;
    // cleanup() keeps the same order.
    std::unique_ptr<Container> _root;
    std::unique_ptr<Container> _editor;

    // The flows call this through a lambda on the test object rather than holding a container,
    // because init() makes a new one for each test.
    Container *editor() { return _editor.get(); }
    // An absent list reads as an empty one here, so this helper cannot tell the two apart.
    QList<QString> proxies() { return _editor->read(proxyGroupProvider).proxies.value_or(QList<QString>{}); }
    // Held by pointer so that a test can destroy the flow while its commit is still waiting. The
    // std::nullopt means no scene, so these tests call handleStage() and stagedKey() without one.
    std::unique_ptr<OverwriteStageFlow> removals() {
        auto flow = std::make_unique<OverwriteStageFlow>([this] { return editor(); }, overwrite_stage::removalDelay);
        flow->listenForStageChanges(QStringLiteral("proxies"), std::nullopt, remove);
        return flow;
    }
    static ProxyGroup remove(const ProxyGroup &g, const QStringList &staged) {
        return OverwriteStage::applyStaged(OverwriteStage::Removal, OverwriteStage::Proxies, g, staged);
    }

private Q_SLOTS:
    void init() {
        _clock = new FakeClock;
        // Installed before anything is staged, because the delays are measured on this clock.
        setAppClock(_clock);
        _root = std::make_unique<Container>();
        _editor = std::make_unique<Container>(*_root, std::vector<Seed>{proxyGroupProvider.seed(
                                                         group({"a", "b", "c", "d"}))});
    }
    void cleanup() {
        // Waiting commits are run while the editor they write to still exists; left in the shared
        // debouncer they could run during the next test. The clock is deleted only after it has
        // been taken out of use.
        flushPendingOverwriteStages();
        _editor.reset();
        _root.reset();
        setAppClock(nullptr);
        delete _clock;
    }

    void threeQuickRemovalsCommitOnce() {
        auto flow = removals();
        // The removals fall at 0, 100 and 200 ms and the loop ends at 300 ms. Each one restarts
        // the 450 ms delay, so the commit is due at 650 ms, not at 450 ms.
        for (const char *name : {"a", "b", "c"}) {
            flow->handleStage(QString::fromLatin1(name));
            _clock->advance(100ms);
        }
        // The rows react at once; the group waits for 450 ms after the third.
        QCOMPARE(flow->staged(), (QStringList{"a", "b", "c"}));
        QVERIFY(pendingOverwriteStageTags().contains(QStringLiteral("proxies")));
        _clock->advance(349ms); // 449 ms after the third
        QCOMPARE(proxies(), (QList<QString>{"a", "b", "c", "d"}));
        _clock->advance(1ms);
        QCOMPARE(proxies(), (QList<QString>{"d"}));
        QVERIFY(flow->staged().isEmpty());
        // The cell must be empty too, or the committed names would be part of the next round.
        QVERIFY(_editor->read(itemsProvider(flow->stagedKey())).isEmpty());
        QVERIFY(pendingOverwriteStageTags().isEmpty());
    }

    void additionsUseTheirSceneAndPressOrder() {
        OverwriteStageFlow picker([this] { return editor(); }, overwrite_stage::additionDelay);
        const auto add = [](const ProxyGroup &g, const QStringList &staged) {
            return OverwriteStage::applyStaged(OverwriteStage::Addition, OverwriteStage::Proxies, g, staged);
        };
        // The tag names the commit among the pending ones, while the scene selects the cell that
        // holds the staged names.
        picker.listenForStageChanges(QStringLiteral("proxies_x"), QStringLiteral("x"), add);
        QCOMPARE(picker.stagedKey(QStringLiteral("x")), picker.uniqueKey() + QStringLiteral("_x"));
        for (const char *name : {"z", "y", "a"})
            picker.handleStage(QString::fromLatin1(name), QStringLiteral("x"));
        // "a" is staged like the others although the group already has it, hence three entries; it
        // is dropped only when the commit applies the names to the group.
        QCOMPARE(_editor->read(itemsProvider(picker.uniqueKey() + QStringLiteral("_x"))).size(), 3);
        _clock->advance(349ms);
        QCOMPARE(proxies().size(), 4);
        _clock->advance(1ms);
        // Names already in the group stay where they are; new ones follow in press order.
        QCOMPARE(proxies(), (QList<QString>{"a", "b", "c", "d", "z", "y"}));
    }

    void flushCommitsAtOnceAndNotAgain() {
        auto flow = removals();
        int commits = 0;
        // Listens again under the same tag with a commit that counts its runs, so that a second
        // run shows even when it would leave the group unchanged.
        flow->listenForStageChanges(QStringLiteral("proxies"), std::nullopt, [&](const ProxyGroup &g, const QStringList &s) {
            ++commits;
            return remove(g, s);
        });
        for (const char *name : {"a", "b", "c"}) {
            flow->handleStage(QString::fromLatin1(name));
            _clock->advance(100ms);
        }
        _clock->advance(100ms); // 200 ms after the last removal: the page is left
        flushPendingOverwriteStages();
        QCOMPARE(proxies(), (QList<QString>{"d"}));
        QCOMPARE(commits, 1);
        QVERIFY(pendingOverwriteStageTags().isEmpty());
        // Far beyond the 450 ms delay: a timer that survived the flush would have raised the count
        // to 2 by now.
        _clock->advance(2s);
        QCOMPARE(commits, 1);
        QVERIFY(!debouncer().isPending(QStringLiteral("proxies")));
    }

    void sameMembersInAnotherOrderScheduleNothing() {
        auto flow = removals();
        auto &cell = _editor->notifier(itemsProvider(flow->stagedKey()));
        // Writes the cell directly, without handleStage(), to control exactly which set is stored.
        // The first write at 0 ms makes the commit due at 450 ms; had the equal set at 300 ms
        // restarted it, it would be due at 750 ms and the check at 450 ms would still see four
        // names.
        cell.setValue(QSet<QString>{"a", "b"});
        _clock->advance(300ms);
        cell.setValue(QSet<QString>{"b", "a"});
        _clock->advance(150ms);
        // The commit kept its first time: the second write did not restart it.
        QCOMPARE(proxies(), (QList<QString>{"c", "d"}));
    }

    void deactivateRunsOnlyItsOwnCommits() {
        auto first = removals();
        OverwriteStageFlow second([this] { return editor(); }, overwrite_stage::removalDelay);
        second.listenForStageChanges(QStringLiteral("use"), std::nullopt, [](const ProxyGroup &g, const QStringList &s) {
            return OverwriteStage::applyStaged(OverwriteStage::Removal, OverwriteStage::Use, g, s);
        });
        first->handleStage(QStringLiteral("a"));
        second.handleStage(QStringLiteral("p"));
        // Runs the "proxies" commit at once and leaves the "use" commit of the other flow waiting
        // for its full delay.
        first->deactivate();
        QCOMPARE(proxies(), (QList<QString>{"b", "c", "d"}));
        QCOMPARE(pendingOverwriteStageTags(), QSet<QString>{QStringLiteral("use")});
        _clock->advance(450ms);
        QCOMPARE(proxies(), (QList<QString>{"b", "c", "d"}));
        // Read directly instead of through a helper, because the result must be a present but
        // empty list and not an absent one.
        QCOMPARE(_editor->read(proxyGroupProvider).use, std::optional<QList<QString>>(QList<QString>{}));
    }

    void goneComponentsCommitDoesNothing() {
        auto flow = removals();
        flow->handleStage(QStringLiteral("a"));
        // The flow goes before its 450 ms are over. One second later the group must be untouched
        // and the tag gone, so a destroyed flow neither commits nor stays listed as pending.
        flow.reset();
        _clock->advance(1s);
        QCOMPARE(proxies(), (QList<QString>{"a", "b", "c", "d"}));
        QVERIFY(pendingOverwriteStageTags().isEmpty());
    }

    void earlyRunFailureIsReported() {
        OverwriteStageFlow flow([this] { return editor(); }, overwrite_stage::removalDelay);
        flow.listenForStageChanges(QStringLiteral("broken"), std::nullopt, [](const ProxyGroup &, const QStringList &) -> ProxyGroup {
            throw MessageException(QStringLiteral("bad group"));
        });
        flow.handleStage(QStringLiteral("a"));
        // Created after staging and before the flush, so it captures what the early run prints.
        // The exception must not leave flushPendingOverwriteStages(), as nothing here catches it;
        // it turns into a console line that carries the tag and the message.
        ConsoleCapture console;
        flushPendingOverwriteStages();
        QVERIFY2(console.contains(QStringLiteral("Scheduled task broken failed: bad group")), qPrintable(console.lines.join('\n')));
        QVERIFY(pendingOverwriteStageTags().isEmpty());
        QCOMPARE(proxies().size(), 4);
    }
};

QTEST_GUILESS_MAIN(OverwriteStageTest)
#include "overwrite_stage_test.moc"
