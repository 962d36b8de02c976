// The list input page's rules: splitting an added text, the add and edit checks, and the working
// list with its selection over a real container.

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/container.h"
#include "ui/kit/list_input_state.h"

#include <QSignalSpy>
#include <QTest>

// The data-driven slots build a fresh ListInputState for each row. The last slot drives one state
// through a whole sequence, so each step there relies on the list left by the step before, and
// moving one changes the expected lists below it.
class ListInputStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Must run before the checks, because the expected errors are compared as English texts.
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en")}); }

    void splitsAtBothCommas_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        // The parts are "a", "b", "a", "  c" and an empty tail. Trimming turns "  c" into "c",
        // then the second "a" and the empty part drop out, leaving a, b, c in order of first
        // appearance.
        QTest::newRow("comma, full-width comma, blanks, empty part, duplicate")
            << QStringLiteral("a,b\uFF0Ca,  c,") << QStringList{"a", "b", "c"};
        QTest::newRow("only separators and blanks") << QStringLiteral(" , \uFF0C ,") << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("inner blanks are kept") << QStringLiteral(" a b , c ") << QStringList{"a b", "c"};
        QTest::newRow("no separator") << QStringLiteral("example.com") << QStringList{"example.com"};
    }
    void splitsAtBothCommas() {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QCOMPARE(listinput::splitValues(text), values);
    }

    void addAndEditChecks_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("error");
        // One character over the limit of 512. In the row that uses it, "a" is also a duplicate,
        // so both errors apply and the length error has to win.
        const QString longValue(513, QLatin1Char('x'));
        QTest::newRow("add: new values") << "add" << "c, d" << "" << "";
        QTest::newRow("add: only commas") << "add" << " ,, " << "" << "Value cannot be empty";
        QTest::newRow("add: too long, checked before duplicates") << "add" << "a," + longValue << ""
                                                                 << "Value must be at most 512 characters";
        QTest::newRow("add: 512 characters pass") << "add" << QString(512, QLatin1Char('y')) << "" << "";
        // One clash refuses the whole input, even though "d" would be new.
        QTest::newRow("add: one value exists") << "add" << "d, b" << "" << "Value already exists";
        QTest::newRow("add: duplicates inside one input merge") << "add" << "e, e" << "" << "";
        QTest::newRow("edit: unchanged") << "edit" << "a" << "a" << "";
        QTest::newRow("edit: to another entry") << "edit" << "b" << "a" << "Value already exists";
        QTest::newRow("edit: to a new value") << "edit" << "z" << "a" << "";
    }
    void addAndEditChecks() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, original);
        QFETCH(QString, error);
        ListInputState state;
        state.setOrigin({"a", "b"});
        // An empty error means the text is accepted. The original is passed to the edit check
        // alone, which lets an entry keep its own value.
        QCOMPARE(kind == u"add" ? state.addError(text) : state.editError(text, original), error);
    }

    void addEditDeleteReorderReset() {
        Container container;
        ListInputState state(container);
        state.setOrigin({});
        QVERIFY(!state.changed());
        state.add(QStringLiteral("a"));
        // None of the three parts is taken, so "b" and "c" stay out as well.
        state.add(QStringLiteral("b\uFF0Ca, c"));   // refused: a exists
        QCOMPARE(state.items(), QStringList{"a"});
        state.add(QStringLiteral("b\uFF0C c,"));
        QCOMPARE(state.items(), (QStringList{"a", "b", "c"}));
        QVERIFY(state.changed());

        // The refused edit leaves "b" at index 1, so the next edit still finds it there.
        state.edit(1, QStringLiteral("c"));          // refused: c exists
        state.edit(1, QStringLiteral("b2"));
        QCOMPARE(state.items(), (QStringList{"a", "b2", "c"}));

        // A drag downwards reports the index in the new list.
        state.reorder(0, 2);
        // Taking "a" out leaves b2, c, and index 2 of the new list is then the end. Read as an
        // index in the old list, 2 would have put "a" before "c".
        QCOMPARE(state.items(), (QStringList{"b2", "c", "a"}));
        state.reorder(1, 1);
        QCOMPARE(state.items(), (QStringList{"b2", "c", "a"}));

        QSignalSpy selection(&state, &ListInputState::selectionChanged);
        state.toggle(QStringLiteral("c"));
        state.toggle(QStringLiteral("a"));
        QVERIFY(state.selecting());
        QCOMPARE(state.selection(), (QStringList{"c", "a"}));
        state.toggle(QStringLiteral("a"));
        QCOMPARE(state.selection(), QStringList{"c"});
        // Only "c" is selected here, so the call fills the selection up to all three instead of
        // clearing it.
        state.selectAll();
        QCOMPARE(state.selection().size(), 3);
        state.selectAll();                           // everything selected: clears
        QVERIFY(!state.selecting());
        // Three toggles and two selectAll calls came before, and each changed the selection. The
        // lower bound leaves room for extra signals.
        QVERIFY(selection.count() >= 5);

        state.toggle(QStringLiteral("b2"));
        state.deleteSelected();
        QCOMPARE(state.items(), (QStringList{"c", "a"}));
        QVERIFY(!state.selecting());

        // Goes back to the origin, which is the empty list given to setOrigin at the start.
        state.reset();
        QCOMPARE(state.items(), QStringList{});
        QVERIFY(!state.changed());
    }
};

QTEST_GUILESS_MAIN(ListInputStateTest)
#include "list_input_state_test.moc"
