/*
 * Checks how cell values turn into what Qt item models and QML see: row changes of a bounded list,
 * a diff keyed by id, facade signals, ids and records as script values, and coroutine results
 * handed to a callback. The model and facade tests drive the class under test and count its
 * signals, so a superfluous notification fails as surely as a missing one. A slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per row. Tests that need a
 * Container create their own, so the shared provider definitions start from their initial values
 * again.
 */
#include "enum/enum.h"
#include "providers/bridge/bounded_list_model.h"
#include "providers/bridge/cell_facade.h"
#include "providers/bridge/id_list_model.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"
#include "providers/cells.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>


namespace {

// A capacity of 3 lets the fourth append of a test push out the oldest row.
inline const auto linesProvider = valueCell<FixedList<int>>("linesProvider", Lifetime::keepAlive, FixedList<int>(3));

struct Row {
    qint64 id = 0;
    QString name;
    bool operator==(const Row &) const = default;
};

struct Panel {
    QString title;
    int width = 0;
    bool operator==(const Panel &) const = default;
};
inline const auto panelProvider = valueCell<Panel>("panelProvider", Lifetime::keepAlive, Panel{QStringLiteral("t"), 1});

class PanelFacade : public QObject {
    Q_OBJECT
public:
    explicit PanelFacade(Container &container) : _panel(container, panelProvider) {
        _panel.field(this, &Panel::title, &PanelFacade::titleChanged);
        // The watched quantity is the result of the projection, not the width: going from 1 to 5
        // leaves it false and signals nothing, going on to 20 turns it true and signals once.
        _panel.field(this, [](const Panel &p) { return p.width > 10; }, &PanelFacade::wideChanged);
    }
    QString title() const { return _panel.value().title; }

Q_SIGNALS:
    void titleChanged();
    void wideChanged();

private:
    FacadeBinding<Panel> _panel;
};

struct Port {
    int number = 0;
    OSTREL_RECORD(Port, OSTREL_FIELD(number))
};

// Covers one conversion case per field. The ids and uploaded share the C++ type qint64, yet ids
// must cross as text and uploaded as a number, so the type alone cannot decide the conversion.
struct Listing {
    qint64 id = 0;
    std::optional<qint64> scriptId;
    QList<qint64> ruleIds;
    qint64 uploaded = 0;
    QString label;
    std::optional<QString> note;
    Mode mode = Mode::rule;
    QList<Port> ports;
    OrderedMap<QString, int> weights;
    OSTREL_RECORD(Listing, OSTREL_FIELD(id), OSTREL_FIELD(scriptId), OSTREL_FIELD(ruleIds), OSTREL_FIELD(uploaded),
                  OSTREL_FIELD(label), OSTREL_FIELD(note), OSTREL_FIELD(mode), OSTREL_FIELD(ports),
                  OSTREL_FIELD(weights))
};

// The name is derived from the id, so two calls with the same ids give equal rows and a test can
// then edit just the rows that should count as changed.
std::vector<Row> rows(std::initializer_list<qint64> ids) {
    std::vector<Row> out;
    for (qint64 id : ids)
        out.push_back({id, QString::number(id)});
    return out;
}

QList<qint64> idsOf(const RecordListModel<Row> &model) {
    QList<qint64> ids;
    for (const Row &row : model.items())
        ids << row.id;
    return ids;
}

} // namespace

class StateBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boundedListAppendNotifiesWithItsRows() {
        Container container;
        QList<BoundedListChange> changes;
        // What a view would currently show. Its size and added total are noted beside it as plain
        // numbers, because later lists share storage with this one and the change is worked out
        // from those numbers.
        std::optional<FixedList<int>> shown = container.read(linesProvider);
        int shownCount = 0;
        qint64 shownAdded = 0;
        auto subscription = container.listen(linesProvider, [&](const FixedList<int> *, const FixedList<int> &next) {
            // The change has to be computed before the three variables move on; afterwards next
            // would be compared with itself and no change would be found.
            changes << boundedListChange(&*shown, shownCount, shownAdded, next);
            shown = next;
            shownCount = int(next.size());
            shownAdded = next.addedCount();
        });
        auto &lines = container.notifier(linesProvider);
        for (int i = 1; i <= 4; ++i)
            lines.update([&](FixedList<int> list) { return list.append(i); });
        // Every append notifies although the storage is shared; the fourth drops the oldest row.
        QCOMPARE(changes, (QList<BoundedListChange>{{0, 1, false}, {0, 1, false}, {0, 1, false}, {1, 1, false}}));
        QCOMPARE(container.read(linesProvider).list(), (QList<int>{2, 3, 4}));
    }

    void boundedListChangeCounts_data() {
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("appended");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("inserted");
        QTest::newRow("room left") << 5 << 2 << 2 << 0 << 2;
        // Two rows plus two more make four, one over the capacity of 3, so the oldest goes and
        // both new rows are inserted.
        QTest::newRow("fills up") << 3 << 2 << 2 << 1 << 2;
        // Of five appended rows the last three survive, so the change replaces the three shown
        // rows and reports 3 inserted, not 5.
        QTest::newRow("more than the capacity") << 3 << 3 << 5 << 3 << 3;
        // A maximum length of 0 means no limit: four rows grow to seven and none is dropped.
        QTest::newRow("unbounded") << 0 << 4 << 3 << 0 << 3;
        QTest::newRow("nothing new") << 3 << 3 << 0 << 0 << 0;
    }
    void boundedListChangeCounts() {
        QFETCH(int, maxLength);
        QFETCH(int, before);
        QFETCH(int, appended);
        QFETCH(int, dropped);
        QFETCH(int, inserted);
        FixedList<int> list(maxLength);
        for (int i = 0; i < before; ++i)
            list = list.append(i);
        const FixedList<int> shown = list;
        const int shownCount = int(list.size());
        const qint64 shownAdded = list.addedCount();
        // The list is appended to several times but compared once, so the result must cover the
        // whole distance from the shown state, not just the latest append.
        for (int i = 0; i < appended; ++i)
            list = list.append(100 + i);
        QCOMPARE(boundedListChange(&shown, shownCount, shownAdded, list), (BoundedListChange{dropped, inserted, false}));
        // Another list (a cleared copy) starts over.
        FixedList<int> cleared = list.copyWith();
        cleared.clear();
        QVERIFY(boundedListChange(&shown, shownCount, shownAdded, cleared.append(1)).reset);
    }

    void boundedListModelInsertsAndDrops() {
        BoundedListModel<int> model({{"value", [](const int &v) { return QVariant(v); }}});
        // The tester checks the model's row signals against its contents as they are emitted and
        // reports a mismatch as a test failure, so it has to be attached before the first change.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        FixedList<int> list(3);
        model.setList(list);
        for (int i = 1; i <= 3; ++i)
            model.setList(list = list.append(i));
        QCOMPARE(inserted.size(), 3);
        // Two appends arrive in one call: 1, 2, 3 becomes 3, 4, 5. Rows 0 to 1 are removed first,
        // which leaves 3 at row 0, so the new rows go in at 1 to 2. In the signal arguments, index
        // 0 is the parent and 1 and 2 are the first and last row.
        model.setList(list = list.append(4).append(5));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.last().at(1).toInt(), 0);
        QCOMPARE(removed.last().at(2).toInt(), 1);
        QCOMPARE(inserted.last().at(1).toInt(), 1);
        QCOMPARE(inserted.last().at(2).toInt(), 2);
        QCOMPARE(reset.size(), 1); // only the first list
        QCOMPARE(model.rowCount(), 3);
        const int role = Qt::UserRole + 1;
        QCOMPARE(model.data(model.index(0), role).toInt(), 3);
        QCOMPARE(model.data(model.index(2), role).toInt(), 5);
    }

    void recordListModelDiffsById_data() {
        QTest::addColumn<QList<qint64>>("before");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::newRow("dragged down") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{2, 3, 1, 4} << 1 << 0 << 0;
        QTest::newRow("dragged up") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{1, 4, 2, 3} << 1 << 0 << 0;
        QTest::newRow("swap of neighbours") << QList<qint64>{1, 2, 3} << QList<qint64>{2, 1, 3} << 1 << 0 << 0;
        // Three moves suffice for four rows, since one row can stay where it is while the others
        // are moved around it.
        QTest::newRow("reversed") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 3, 2, 1} << 3 << 0 << 0;
        QTest::newRow("new first, one gone") << QList<qint64>{1, 2, 3} << QList<qint64>{9, 1, 3} << 0 << 1 << 1;
        // Neighbouring rows that go are reported in one removal, while the new rows are inserted
        // one by one, hence 1 against 2.
        QTest::newRow("all new") << QList<qint64>{1, 2} << QList<qint64>{3, 4} << 0 << 2 << 1;
        QTest::newRow("same") << QList<qint64>{1, 2} << QList<qint64>{1, 2} << 0 << 0 << 0;
    }
    void recordListModelDiffsById() {
        QFETCH(QList<qint64>, before);
        QFETCH(QList<qint64>, after);
        QFETCH(int, moves);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        RecordListModel<Row> model([](const Row &r) { return r.id; },
                                   {{"name", [](const Row &r) { return QVariant(r.name); }}});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // rows() takes an initializer_list, which cannot be made from a QList at run time, so the
        // table's ids are converted here.
        auto toRows = [](const QList<qint64> &ids) {
            std::vector<Row> out;
            for (qint64 id : ids)
                out.push_back({id, QString::number(id)});
            return out;
        };
        model.setItems(toRows(before));
        // The spies are attached after the first setItems(), so they count the signals of the
        // second one alone.
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy insertedSpy(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removedSpy(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setItems(toRows(after));
        QCOMPARE(idsOf(model), after);
        QCOMPARE(moved.size(), moves);
        QCOMPARE(insertedSpy.size(), inserts);
        QCOMPARE(removedSpy.size(), removes);
        // A reset would also lead to the right ids, but views would then rebuild their rows and
        // lose the moves, so its absence is part of the contract.
        QCOMPARE(reset.size(), 0);
    }

    void recordListModelReportsChangedRowsAndTextIds() {
        RecordListModel<Row> model([](const Row &r) { return r.id; },
                                   {{"name", [](const Row &r) { return QVariant(r.name); }}});
        // 2^53 + 1 is 9007199254740993, the smallest positive integer a double cannot hold.
        const qint64 big = (qint64(1) << 53) + 1;
        model.setItems(rows({big, 2, 3}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        std::vector<Row> edited = rows({big, 2, 3});
        edited[1].name = QStringLiteral("renamed");
        edited[2].name = QStringLiteral("renamed too");
        model.setItems(edited);
        // The two edited rows are neighbours, so they are reported as one range, row 1 to row 2,
        // instead of two signals.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].at(0).toModelIndex().row(), 1);
        QCOMPARE(changed[0].at(1).toModelIndex().row(), 2);
        const QHash<int, QByteArray> roles = model.roleNames();
        const QVariant id = model.data(model.index(0), roles.key("id"));
        QCOMPARE(id.typeId(), QMetaType::QString);
        QCOMPARE(id.toString(), QStringLiteral("9007199254740993"));
        QCOMPARE(model.data(model.index(1), roles.key("name")).toString(), QStringLiteral("renamed"));
    }

    void facadeFieldNotifiesOnlyForItsOwnChange() {
        Container container;
        PanelFacade facade(container);
        QSignalSpy title(&facade, &PanelFacade::titleChanged);
        QSignalSpy wide(&facade, &PanelFacade::wideChanged);
        auto &panel = container.notifier(panelProvider);
        panel.setValue(Panel{QStringLiteral("t"), 5}); // width changes, "wide" does not
        QCOMPARE(title.size(), 0);
        QCOMPARE(wide.size(), 0);
        // One write changes the title and carries the width past 10, so both fields signal, once
        // each.
        panel.setValue(Panel{QStringLiteral("u"), 20});
        QCOMPARE(title.size(), 1);
        QCOMPARE(wide.size(), 1);
        QCOMPARE(facade.title(), QStringLiteral("u"));
    }

    void idsFromQml_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("id");
        QTest::newRow("beyond 2^53") << QStringLiteral("9007199254740993") << std::optional<qint64>(9007199254740993);
        QTest::newRow("negative") << QStringLiteral("-4") << std::optional<qint64>(-4);
        QTest::newRow("empty") << QString() << std::optional<qint64>();
        QTest::newRow("fraction") << QStringLiteral("1.5") << std::optional<qint64>();
        // 9e15 is a whole number, but the rule goes by the form of the text: digits with an
        // optional minus sign are accepted, other notations are not.
        QTest::newRow("exponent") << QStringLiteral("9e15") << std::optional<qint64>();
        QTest::newRow("hex") << QStringLiteral("0x10") << std::optional<qint64>();
    }
    void idsFromQml() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, id);
        QCOMPARE(idFromQml(text), id);
        // Accepted text must also come back unchanged; refused text has no id to convert, so the
        // round trip is skipped.
        if (id)
            QCOMPARE(idToQml(*id), text);
    }

    void recordsCrossAsMapsWithIdsAsText() {
        const qint64 big = (qint64(1) << 53) + 1;
        const Listing listing{.id = big,
                              .ruleIds = {big, 2},
                              .uploaded = 1024,
                              .label = QStringLiteral("home"),
                              .mode = Mode::global,
                              .ports = {Port{7890}},
                              .weights = {{QStringLiteral("a"), 3}}};
        const QVariantMap map = recordToQml(listing);
        // value() gives a null QVariant for a missing key as well, so the count of nine is what
        // proves that the unset scriptId and note are present as null entries rather than left
        // out.
        QCOMPARE(map.keys().size(), 9);
        QCOMPARE(map.value(QStringLiteral("id")), QVariant(QStringLiteral("9007199254740993")));
        QVERIFY(map.value(QStringLiteral("scriptId")).isNull());
        QCOMPARE(map.value(QStringLiteral("ruleIds")).toList(),
                 (QVariantList{QStringLiteral("9007199254740993"), QStringLiteral("2")}));
        QCOMPARE(map.value(QStringLiteral("uploaded")).typeId(), QMetaType::LongLong); // not an id: a number
        QCOMPARE(map.value(QStringLiteral("label")).toString(), QStringLiteral("home"));
        QVERIFY(map.value(QStringLiteral("note")).isNull());
        QCOMPARE(map.value(QStringLiteral("mode")).toString(), QStringLiteral("global"));
        QCOMPARE(map.value(QStringLiteral("ports")).toList().at(0).toMap().value(QStringLiteral("number")).toInt(), 7890);
        QCOMPARE(map.value(QStringLiteral("weights")).toMap().value(QStringLiteral("a")).toInt(), 3);
    }

    void qmlTaskSkipsItsCallbackOnceItsViewIsGone() {
        QJSEngine js;
        js.globalObject().setProperty(QStringLiteral("calls"), js.newArray());
        const QJSValue record = js.evaluate(QStringLiteral("(function (v) { calls.push(v) })"));
        auto later = [](int v) -> QCoro::Task<int> {
            co_await sleepFor(appClock(), std::chrono::milliseconds(1));
            co_return v;
        };
        auto kept = std::make_unique<QObject>();
        auto dropped = std::make_unique<QObject>();
        toQmlTask(later(1), QStringLiteral("kept"), kept.get()).then(record);
        toQmlTask(later(2), QStringLiteral("dropped"), dropped.get()).then(record);
        // Destroys the second context object while its coroutine is still sleeping, so the result
        // arrives with nobody left to receive it.
        dropped.reset();
        QTRY_COMPARE(js.globalObject().property(QStringLiteral("calls")).property(QStringLiteral("length")).toInt(), 1);
        // The first callback may run before the second task has finished. The extra wait gives a
        // wrongly made second call time to show up before the count is checked again.
        QTest::qWait(10);
        QCOMPARE(js.globalObject().property(QStringLiteral("calls")).property(0).toInt(), 1);
        QCOMPARE(js.globalObject().property(QStringLiteral("calls")).property(QStringLiteral("length")).toInt(), 1);
    }

    void qmlTaskLogsAFailure() {
        QStringList console;
        commonPrint().setConsole([&](const QString &line) { console << line; });
        auto failing = []() -> QCoro::Task<int> {
            co_await sleepFor(appClock(), std::chrono::milliseconds(1));
            throw MessageException(QStringLiteral("refused"));
        };
        QCoro::QmlTask task = toQmlTask(failing(), QStringLiteral("importProfile"));
        QTRY_COMPARE(console.size(), 1);
        // The console callback refers to the local list, so it is taken out before that list goes
        // out of scope.
        commonPrint().setConsole({});
        QVERIFY2(console[0].startsWith(QStringLiteral("[APP] importProfile failed: refused, ")), qPrintable(console[0]));
    }
};

// Runs on a QCoreApplication: the sleeping coroutines need an event loop, but nothing here needs a
// window system.
QTEST_GUILESS_MAIN(StateBridgeTest)
#include "state_bridge_test.moc"
