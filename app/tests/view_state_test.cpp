/*
 * Checks the value semantics of the view state types: what makes two states equal, how they print,
 * and how a fresh AppState is filled and bounded. The states are built in place, with no container
 * or interface behind them.
 */
#include "models/view_state.h"

#include "model_test_support.h"

class ViewStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void equalityFollowsCollectionKinds() {
        // The same two entries in opposite order: a map's order carries no meaning, so the states
        // must be equal and, being equal, must also hash alike.
        const TrayState a{.port = 7890, .selectedMap = {{"G", "A"}, {"H", "B"}}};
        const TrayState b{.port = 7890, .selectedMap = {{"H", "B"}, {"G", "A"}}};
        QCOMPARE(a, b);
        QCOMPARE(qHash(a, 0), qHash(b, 0));
        // Group names form a list, where order counts, so swapping them makes a different state.
        const ProxiesTabControllerState ab{.groupNames = {"a", "b"}};
        const ProxiesTabControllerState ba{.groupNames = {"b", "a"}};
        QVERIFY(ab != ba);
        // Nested delay maps compare regardless of order on both levels.
        const ComputeGroupsState c{.delayMap = {{"u1", {{"A", 10}, {"B", 20}}}, {"u2", {}}}};
        const ComputeGroupsState d{.delayMap = {{"u2", {}}, {"u1", {{"B", 20}, {"A", 10}}}}};
        QCOMPARE(c, d);
    }

    void selectValueWrapsAnyValue() {
        const QList<int> first{1, 2, 3};
        // Filled element by element so that it shares no storage with the first list; equality
        // then has to come from the contents.
        QList<int> second;
        second << 1 << 2 << 3;
        QVERIFY((SelectValue<QList<int>>{first} == SelectValue<QList<int>>{second}));
        const SelectValue<QList<int>> reversed{{3, 2, 1}};
        QVERIFY((SelectValue<QList<int>>{first} != reversed));
        QCOMPARE((SelectValue<QList<int>>{first}.toString()), QStringLiteral("SelectValue<List<int>>(value: [1, 2, 3])"));
    }

    void textForms() {
        QVERIFY(ProxyState{.bassDomain = {"localhost"}}.toString().contains(QLatin1String("bassDomain: [localhost]")));
        // The credentials must stay out of the text form, which may end up in logs; a mask takes
        // their place.
        const MakeRealProfileState state{.profileId = 1, .authentication = {QStringLiteral("user:secret")}};
        QVERIFY(!state.toString().contains(QLatin1String("secret")));
        QVERIFY(state.toString().contains(QLatin1String("authentication: ***")));
    }

    void appStateBoundedLists() {
        AppState state;
        QCOMPARE(state.requests.maxLength(), 2000);
        QCOMPARE(state.logs.maxLength(), 5000);
        QCOMPARE(state.traffics.maxLength(), 30);
        QVERIFY(state.requests.isEmpty() && state.logs.isEmpty() && state.traffics.isEmpty());
        // Adds 35 samples, 0 to 34, to a list bounded at 30. The five oldest, 0 to 4, are dropped
        // from the front, leaving 5 as the first.
        for (int i = 0; i < 35; ++i)
            state.traffics.add(Traffic{.up = double(i)});
        QCOMPARE(state.traffics.size(), 30);
        QCOMPARE(state.traffics.list().first().up, 5.0);
        QCOMPARE(state.pageLabel, PageLabel::dashboard);
        QCOMPARE(state.coreStatus, CoreStatus::connecting);
        QCOMPARE(state.runTime, std::nullopt);
        QVERIFY(AppState{} == AppState{});
        // The traffic samples are the sole change made to this state, so the inequality shows that
        // they take part in the comparison.
        QVERIFY(state != AppState{});
    }
};

QTEST_GUILESS_MAIN(ViewStateTest)
#include "view_state_test.moc"
