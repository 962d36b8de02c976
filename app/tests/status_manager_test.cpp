/*
 * Drives the queue of status cards with a fake clock that the tests advance by hand, so each
 * expiry can be checked to the millisecond. A test builds its own StatusManager, posts messages,
 * then compares three views of it: the visible cards, the entries, which also hold leaving cards,
 * and the waiting queue. A card moves from the queue to the visible ones and then to leaving, and
 * it drops out of the entries only once removeMessage is called, which the tests do in place of
 * the overlay.
 */
#include "ui/kit/status_manager.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
QStringList texts(const QList<StatusManager::Entry> &entries) {
    QStringList out;
    for (const auto &e : entries)
        out << e.message.text;
    return out;
}
} // namespace

class StatusManagerTest : public QObject {
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    void init() { setAppClock(&clock); }
    // The app clock is a plain pointer to a member of this class, so it is taken back after each
    // test.
    void cleanup() { setAppClock(nullptr); }

    void showsQueuesAndExpires() {
        StatusManager m;
        // An empty text makes no card at all.
        m.message(QString());
        QVERIFY(m.entries().isEmpty());
        for (int i = 1; i <= 5; ++i)
            m.message(QStringLiteral("m%1").arg(i));
        // Newest first and at most four at a time: m5 has no room and waits, as a plain message
        // does not push another out.
        QCOMPARE(texts(m.visibleEntries()), (QStringList{"m4", "m3", "m2", "m1"}));
        QCOMPARE(m.queue().size(), std::size_t(1));
        clock.advance(2999ms);
        QCOMPARE(m.visibleEntries().size(), 4);
        clock.advance(1ms);
        // Every first card ran out together; the fifth comes in on top.
        QCOMPARE(texts(m.visibleEntries()), (QStringList{"m5"}));
        QCOMPARE(m.entries().size(), 5); // leaving cards stay until their exit ends
        // Index 1 is m4, right below m5, and is already leaving; its removal stands for the end of
        // its exit.
        m.removeMessage(m.entries().at(1).message.id);
        QCOMPARE(m.entries().size(), 4);
        // The time of m5 began when it was shown, not when it was posted, so it needs three
        // seconds of its own.
        clock.advance(3s);
        QVERIFY(m.visibleEntries().isEmpty());
    }

    // The overlay's rows keep their identity: a new card is one insert, a merge or a card starting
    // to leave changes its row in place, and only the end of its exit removes it.
    void rowModelKeepsCards() {
        StatusManager m;
        QAbstractItemModel *model = m.model();
        // The tester checks the model's indexes and signals at each change and reports a broken
        // contract as a test failure.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
            changed(model, &QAbstractItemModel::dataChanged), reset(model, &QAbstractItemModel::modelReset);
        m.message(QStringLiteral("one"), MessageLevel::info);
        m.message(QStringLiteral("two"), MessageLevel::info);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, 0), StatusEntryModel::TextRole).toString(), QStringLiteral("two"));
        m.message(QStringLiteral("one"), MessageLevel::info); // merged
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(changed.count(), 0); // same text and level: nothing shown changes
        // Both cards run out here. Their rows stay and only ShownRole turns false, so a view can
        // still play the exit. The number of dataChanged signals is left open, since one signal
        // may cover both rows.
        clock.advance(std::chrono::seconds(3));
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(model->data(model->index(1, 0), StatusEntryModel::ShownRole).toBool(), false);
        QCOMPARE(removed.count(), 0);
        m.removeMessage(model->data(model->index(1, 0), StatusEntryModel::IdRole).toString());
        QCOMPARE(removed.count(), 1);
        // A reset would make a view rebuild its rows and lose running animations.
        QCOMPARE(reset.count(), 0);
    }

    void mobileShowsTwo() {
        StatusManager m;
        // The mobile setting lowers the limit of visible cards from four to two, so the third
        // message waits.
        m.setProperty("mobile", true);
        for (int i = 1; i <= 3; ++i)
            m.message(QStringLiteral("m%1").arg(i));
        QCOMPARE(m.visibleEntries().size(), 2);
    }

    void mergesSameMessages() {
        StatusManager m;
        m.message(QStringLiteral("a"));
        const QString id = m.entries().at(0).message.id;
        clock.advance(2s);
        m.message(QStringLiteral("a"), MessageLevel::warning); // other level: its own card
        m.message(QStringLiteral("a"));                        // same: merged, timer restarts
        QCOMPARE(m.visibleEntries().size(), 2);
        // The merged card keeps its id and its place below the newer warning.
        QCOMPARE(m.entries().at(1).message.id, id);
        // The info card was posted at 0 s and restarted at 2 s. It is still there at 4 s and goes
        // at 5 s; without the restart it would have gone at 3 s. The warning outlasts it.
        clock.advance(2s);
        QCOMPARE(m.visibleEntries().size(), 2);
        clock.advance(1s);
        QCOMPARE(texts(m.visibleEntries()), QStringList{"a"});
        QCOMPARE(m.visibleEntries().at(0).message.level, MessageLevel::warning);
        // A leaving card absorbs nothing.
        m.message(QStringLiteral("a"));
        QCOMPARE(m.visibleEntries().size(), 2);
    }

    void errorsPushOutAndQueueIsBounded() {
        StatusManager m;
        for (int i = 1; i <= 4; ++i)
            m.message(QStringLiteral("i%1").arg(i));
        // An error does not wait: it takes the place of the oldest card, i1.
        m.message(QStringLiteral("boom"), MessageLevel::error);
        QCOMPARE(texts(m.visibleEntries()), (QStringList{"boom", "i4", "i3", "i2"}));
        QCOMPARE(StatusManager::durationOf(MessageLevel::warning, true), 6000ms);

        StatusManager full;
        for (int i = 1; i <= 4; ++i)
            full.message(QStringLiteral("e%1").arg(i), MessageLevel::error);
        // With four errors visible there is nothing an error may push out, so e5 has to queue.
        full.message(QStringLiteral("e5"), MessageLevel::error);
        QCOMPARE(full.queue().size(), std::size_t(1)); // errors wait behind errors
        // The queue holds e5, then w1 to w7, which makes eight. w8 would be the ninth, so w1, the
        // only info message, is dropped and e5 keeps its place at the front.
        for (int i = 1; i <= 8; ++i)
            full.message(QStringLiteral("w%1").arg(i), i == 1 ? MessageLevel::info : MessageLevel::error);
        QCOMPARE(full.queue().size(), std::size_t(8));
        QCOMPARE(full.queue().front().text, QStringLiteral("e5")); // the non-error one went first
    }

    void draggingPausesTimersAndActionsDismissFirst() {
        StatusManager m;
        bool ran = false;
        bool shownWhenRun = true;
        // The callback looks at the visible cards while it runs, which shows whether the card was
        // dismissed before or after its action.
        m.message(QStringLiteral("act"), MessageLevel::info, MessageAction{QStringLiteral("Undo"), [&] {
                      ran = true;
                      shownWhenRun = !m.visibleEntries().isEmpty();
                  }});
        m.message(QStringLiteral("b"));
        const QString id = m.entries().at(0).message.id;
        // Dragging "b" stops the timers of both cards, so ten seconds pass without either
        // expiring.
        m.setDragging(id, true);
        QCOMPARE(m.timerCount(), std::size_t(0));
        clock.advance(10s);
        QCOMPARE(m.visibleEntries().size(), 2);
        m.setDragging(id, false);
        clock.advance(3s); // "b" gets its full time again
        // The card with an action lasts longer than the plain one, so it is still there to be
        // clicked.
        QCOMPARE(texts(m.visibleEntries()), QStringList{"act"});
        m.runAction(m.visibleEntries().at(0).message.id);
        QVERIFY(ran);
        QVERIFY(!shownWhenRun);
    }
};

QTEST_GUILESS_MAIN(StatusManagerTest)
#include "status_manager_test.moc"
