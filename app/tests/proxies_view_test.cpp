// The proxies page's C++ side: its geometry, the list models over real cells (rows change, never
// reset; a delay result changes only the row showing it) and the provider operations.

#include "task_test_support.h"
#include "state_test_support.h"

#include "common/clock.h"
#include "common/errors.h"
#include "core/core_method.h"
#include "providers/state/cell_index.h"
#include "ui/views/proxies/providers_model.h"
#include "ui/views/proxies/proxies_geometry.h"
#include "ui/views/proxies/proxy_group_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace proxies_geometry;

namespace {

// Members are named after the group and their index: group("A", 5) holds A0 to A4. No selected
// proxy is set.
Group group(const QString &name, int members, GroupType type = GroupType::Selector) {
    Group g;
    g.name = name;
    g.type = type;
    for (int i = 0; i < members; ++i)
        g.all.append(Proxy{.name = name + QString::number(i), .type = QStringLiteral("Shadowsocks")});
    return g;
}

class ProvidersCore : public CoreHandler {
public:
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return QList<ExternalProvider>{}; }
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString>, QString) override {
        co_return QList<Group>{};
    }

    QStringList calls;
    QCoro::Task<QString> updateExternalProvider(QString name) override {
        // The call is noted before the coroutine suspends, so the list shows the order in which
        // updates were started, not the order in which they ended.
        calls << QStringLiteral("update ") + name;
        // The short sleep makes the update really suspend, so the code under test has to cope with
        // a result that arrives later.
        co_await sleepFor(appClock(), std::chrono::milliseconds(1));
        if (name == u"broken")
            throw CoreMethodException(QStringLiteral("internal"), QStringLiteral("broken"));
        // An empty string means success and any other text is the failure message, so callers meet
        // two kinds of failure: this text and the exception above.
        co_return name == u"refused" ? QStringLiteral("download failed") : QString();
    }
    QCoro::Task<QString> sideLoadExternalProvider(QString name, QString data) override {
        // Name and data go into one entry, so a single comparison shows both which provider was
        // addressed and what content reached the core.
        calls << QStringLiteral("sideLoad ") + name + QLatin1Char(' ') + data;
        co_return QString();
    }
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name) override {
        co_return ExternalProvider{.name = name, .type = QStringLiteral("Proxy")};
    }
};

} // namespace

class ProxiesViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolder> folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<FlakyAccess> access;
    std::unique_ptr<ProvidersCore> core;
    // The container holds plain pointers to the access object and the core. It is declared last,
    // so it is destroyed first even without cleanup().
    std::unique_ptr<Container> container;

    void setUnfolded(const OrderedSet<QString> &set) {
        container->notifier(proxiesActionProvider).updateCurrentUnfoldSet(set);
        // The unfolded set may reach the cell only after some turns of the event loop, so the
        // helper waits until the cell shows it before the caller checks any rows.
        QVERIFY(spinUntil([&] { return container->read(proxiesListStateProvider).currentUnfoldSet == set; }));
    }

private Q_SLOTS:
    // Each test gets a new database, core and container, so delays, picks and pending marks do not
    // carry over to the next one.
    void init() {
        core = std::make_unique<ProvidersCore>();
        folder = std::make_unique<DbFolder>();
        db = folder->open();
        Profile p;
        p.id = 5;
        p.label = QStringLiteral("p");
        await(db->restore({p}, {}, {}, {}, {}));
        access = std::make_unique<FlakyAccess>(*db);
        // The groups are seeded directly: A with A0 to A4 and B with B0 to B2. The fake core's
        // empty group list is not needed for them.
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get()), currentProfileIdProvider.seed(5),
            coreStatusProvider.seed(CoreStatus::connected),
            groupsProvider.seed(QList<Group>{group(QStringLiteral("A"), 5), group(QStringLiteral("B"), 3)})});
        QVERIFY(spinUntil([&] { return container->read(currentProfileProvider).has_value(); }));
    }
    void cleanup() {
        // The order is the reverse of the dependencies: the container uses the access object and
        // the core, the access object uses the database, and the database lies in the folder.
        container.reset();
        core.reset();
        access.reset();
        db.reset();
        folder.reset();
    }

    void columns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<ProxiesLayout>("layout");
        QTest::addColumn<int>("expected");
        QTest::newRow("300 standard") << 300.0 << ProxiesLayout::standard << 2;
        QTest::newRow("700 standard") << 700.0 << ProxiesLayout::standard << 3;
        // At the same width of 300, loose gives one column fewer than the standard layout's two,
        // and tight gives one more.
        QTest::newRow("300 loose") << 300.0 << ProxiesLayout::loose << 1;
        QTest::newRow("300 tight") << 300.0 << ProxiesLayout::tight << 3;
        // Width 10 leaves nothing after the padding. The result must still be a usable count, here
        // the same two columns as at width 300, and not zero or less.
        QTest::newRow("narrower than the padding") << 10.0 << ProxiesLayout::standard << 2;
    }
    void columns() {
        QFETCH(double, width);
        QFETCH(ProxiesLayout, layout);
        QFETCH(int, expected);
        // The qualified name is needed because inside this class plain columns means the test
        // slot, which hides the function brought in by the using directive.
        QCOMPARE(proxies_geometry::columns(width, layout), expected);
    }

    void heightsAndOffsets() {
        // Fixed text heights keep the results independent of the fonts on the machine running the
        // test.
        const TextHeights h{.bodyMedium = 20, .bodySmall = 16, .labelSmall = 16, .titleMedium = 24};
        QCOMPARE(itemHeight(ProxyCardType::expand, h), 106.0);
        QCOMPARE(itemHeight(ProxyCardType::shrink, h), 84.0);
        QCOMPARE(itemHeight(ProxyCardType::min, h), 64.0);
        QCOMPARE(listHeaderHeight(h), 70.0);
        // The first row sits at -8, so scroll-to-selected (+16) lands on 8.
        QCOMPARE(selectedRowOffset(2, 1, 84) + 16, 8.0);
        // Index 5 in 2 columns lies in row 2. Two rows of 84 and the gaps of 8 give 2 * 92 - 8 =
        // 176, the same as 2 * 84 + 8.
        QCOMPARE(selectedRowOffset(2, 5, 84), 2 * 84.0 + 8);

        // An unfolded group of 5 in 2 columns takes 3 rows; a folded one only its header.
        const GroupOffsets offsets = groupOffsets({group("A", 5), group("B", 1), group("C", 2)},
                                                  OrderedSet<QString>{"A"}, 2, 84, h);
        // A header takes 70 + 8 = 78 and a card row 84 + 8 = 92. A is unfolded, so B starts at 78
        // + 276 = 354, and C starts one folded header later, at 432.
        QCOMPARE(offsets.offsets, (QList<double>{0, 78 + 3 * 92, 78 + 3 * 92 + 78}));
        QCOMPARE(offsets.offsetOf("C"), 78.0 + 3 * 92 + 78);
        // An unknown name gives 0, the same offset as the first group, so only groupOf can tell
        // that a group is missing.
        QCOMPARE(offsets.offsetOf("missing"), 0.0);
        QCOMPARE(offsets.groupOf("B")->all.size(), 1);
        QVERIFY(!offsets.groupOf("missing"));
    }

    void revealHeader_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("expected"); // -1: no move
        // Viewport 400, header height 70.
        QTest::newRow("fully visible") << 100.0 << 200.0 << -1.0;
        QTest::newRow("above the viewport") << 500.0 << 100.0 << 100.0;
        // The header ends at 670. The target 294 puts the lower edge of the viewport at 694, which
        // leaves 24 below the header.
        QTest::newRow("below the viewport") << 0.0 << 600.0 << 600.0 + 70 - 400 + 24;
        // The header starts 30 above the viewport's upper edge, so the list scrolls back to the
        // header's own top, without a margin.
        QTest::newRow("cut at the top") << 130.0 << 100.0 << 100.0;
        // The header spans 380 to 450 while the viewport ends at 400. The target is 450 - 400 + 24
        // = 74.
        QTest::newRow("cut at the bottom") << 0.0 << 380.0 << 380.0 + 70 - 400 + 24;
    }
    void revealHeader() {
        QFETCH(double, position);
        QFETCH(double, top);
        QFETCH(double, expected);
        // The function returns no value when nothing has to move, and -1 stands for that in the
        // table because no expected target is negative.
        QCOMPARE(revealHeaderTarget(position, 400, top, 70).value_or(-1), expected);
    }

    void listModelChangesRowsWithoutReset() {
        ProxiesListModel model;
        model.setColumns(2);
        model.attach(*container);
        QCOMPARE(model.rowCount(), 2); // two folded groups: one empty row each
        // The spies are set up after attach, so the first filling of the model is not counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        // With 2 columns A becomes A0 A1, A2 A3 and A4, and B keeps its single empty row: four
        // rows in all.
        setUnfolded({"A"});
        // A's placeholder becomes its three rows; the last row holds one proxy.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.rows().at(2).proxies.size(), 1);
        QCOMPARE(model.rows().at(3), (ProxiesListModel::Row{"B", 0, {}}));
        QCOMPARE(model.group("A").value("unfolded").toBool(), true);

        // A delay result reaches the one row showing its proxy.
        const QString url = container->read(realTestUrlProvider(std::nullopt));
        changes.clear();
        container->notifier(proxiesActionProvider).setDelay(Delay{"A2", url, 120});
        // Nothing waits between the action and this check, so the model must pass the change on at
        // once.
        QCOMPARE(changes.size(), 1);
        // A2 is the first proxy of the second row, which is why row 1 changes and the first list
        // entry is read below.
        QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(changes.first().at(2).value<QList<int>>(), QList<int>{ProxiesListModel::ProxiesRole});
        const QVariantMap shown = model.data(model.index(1), ProxiesListModel::ProxiesRole).toList().first().toMap();
        QCOMPARE(shown.value("delay").toInt(), 120);
        QVERIFY(shown.value("hasDelay").toBool());
        // A result of a folded group's proxy, or under another URL, changes no row.
        container->notifier(proxiesActionProvider).setDelay(Delay{"B0", url, 90});
        container->notifier(proxiesActionProvider).setDelay(Delay{"A0", "http://elsewhere/", 90});
        // The count is still the one from A2, so neither of the two results above sent a signal.
        QCOMPARE(changes.size(), 1);

        // Three columns put A0 to A2 in one row and A3 and A4 in the next. With B's empty row that
        // makes three.
        model.setColumns(3);
        QCOMPARE(model.rowCount(), 3);
        // A reset would make a view rebuild all its delegates and could lose its scroll position,
        // so the changes of fold state and columns must arrive as row operations.
        QCOMPARE(resets.size(), 0);
        QVERIFY(!inserts.isEmpty());
    }

    void groupModelFollowsItsGroup() {
        ProxyGroupModel model;
        model.setGroupName("A");
        model.attach(*container);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.groupType(), QStringLiteral("Selector"));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);

        // A new order (a sort) updates rows in place.
        Group reordered = group("A", 5);
        std::reverse(reordered.all.begin(), reordered.all.end());
        container->notifier(groupsProvider).setValue({reordered, group("B", 3)});
        QCOMPARE(model.data(model.index(0), ProxyGroupModel::NameRole).toString(), QStringLiteral("A4"));
        // Reversing moves four of the five names, yet one dataChanged covers them all, with no
        // rows inserted or removed.
        QCOMPARE(changes.size(), 1);

        // A delay result and a pending mark change the one row of their proxy; a pick changes the
        // rows of the old and the new selection.
        const QString url = container->read(realTestUrlProvider(std::nullopt));
        changes.clear();
        container->notifier(proxiesActionProvider).setDelay(Delay{"A3", url, 120});
        container->notifier(pendingDelayTestsProvider).acquire({delayTestKey(url, QStringLiteral("A0"))});
        QCOMPARE(changes.size(), 2);
        // After the reversal the rows read A4, A3, A2, A1, A0, so the delay of A3 lands in row 1
        // and the pending mark of A0 in row 4.
        QCOMPARE(changes.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(changes.at(1).at(0).value<QModelIndex>().row(), 4);
        QCOMPARE(model.data(model.index(1), ProxyGroupModel::DelayRole).toInt(), 120);
        QVERIFY(model.data(model.index(4), ProxyGroupModel::PendingRole).toBool());
        // Row 0 is A4, which was never measured, so a delay must not spread to its neighbours.
        QVERIFY(!model.data(model.index(0), ProxyGroupModel::HasDelayRole).toBool());
        changes.clear();
        QVERIFY(model.select(QStringLiteral("A2")));
        QVERIFY(spinUntil([&] { return model.data(model.index(2), ProxyGroupModel::SelectedRole).toBool(); }));
        // The group had no selection before, so there is no old row to refresh and only the row of
        // A2 changes.
        QCOMPARE(changes.size(), 1);

        model.setGroupName("B");
        QCOMPARE(model.rowCount(), 3);
        // Going from the five rows of A to the three of B removes rows and updates the rest, again
        // without a reset.
        QCOMPARE(resets.size(), 0);
        QVERIFY(!removes.isEmpty());
    }

    void providerMetadata() {
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        NoticeRecorder locale; // loads the English texts
        // A count of 0 and an update time at the epoch each add no text, so a provider that has
        // not been loaded shows an empty list.
        QVERIFY(ProvidersModel::metaTexts({.name = "p", .type = "Proxy", .count = 0, .updateAt = epoch}).isEmpty());
        QCOMPARE(ProvidersModel::metaTexts({.name = "p", .type = "Proxy", .count = 1}), QStringList{"1 proxy"});
        QCOMPARE(ProvidersModel::metaTexts({.name = "r", .type = "Rule", .count = 3}), QStringList{"3 rules"});
        const QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC);
        // The current time is passed in, so the relative text does not depend on the clock. One
        // entry is the count and the other the update time of two hours before.
        QCOMPARE(ProvidersModel::metaTexts({.name = "p", .type = "Proxy", .count = 2, .updateAt = now.addSecs(-7200)}, now).size(), 2);
    }

    void updateAllGathersEveryFailure() {
        NoticeRecorder locale;
        // The failing provider comes first, so the test would notice if its exception kept the
        // other two from being updated.
        container->notifier(providersProvider).setValue(
            {{.name = "broken", .type = "Proxy"}, {.name = "ok", .type = "Proxy"}, {.name = "refused", .type = "Rule"}});
        const QList<UpdatingMessage> messages = runTask(ProvidersModel::updateProviders(*container));
        QCOMPARE(core->calls, (QStringList{"update broken", "update ok", "update refused"}));
        // Only the failures leave a message, in the providers' order: the thrown one for "broken",
        // then the returned text for "refused". The provider "ok" adds none.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).label, QStringLiteral("broken"));
        QVERIFY(!messages.at(0).message.isEmpty());
        QCOMPARE(messages.at(1), (UpdatingMessage{"refused", "download failed"}));
        // The updating marks must be released on every way out, the thrown exception included, or
        // a provider would go on showing as updating.
        QVERIFY(container->read(updatingKeysProvider).isEmpty());
    }

    void sideLoadChecksTheFile() {
        const ExternalProvider withPath{.name = "subs", .type = "Proxy", .path = QStringLiteral("providers/subs.yaml")};
        // A provider without a path has no file to put the content in, so it is refused whatever
        // the bytes are.
        QVERIFY_THROWS_EXCEPTION(MessageException,
                                 runTask(ProvidersModel::sideLoadBytes(*container, {.name = "inline", .type = "Proxy"}, "a")));
        // The bytes 0xFF and 0xFE never occur in valid UTF-8. The core takes the content as text,
        // so bytes that cannot be decoded have to be refused first.
        QVERIFY_THROWS_EXCEPTION(MessageException,
                                 runTask(ProvidersModel::sideLoadBytes(*container, withPath, QByteArray("\xff\xfe", 2))));
        // Both refusals happen before the core is called, so a bad file leaves the provider as it
        // was.
        QVERIFY(core->calls.isEmpty());
        runTask(ProvidersModel::sideLoadBytes(*container, withPath, "proxies: []"));
        QCOMPARE(core->calls, QStringList{"sideLoad subs proxies: []"});
    }
};

QTEST_MAIN(ProxiesViewTest)
#include "proxies_view_test.moc"
