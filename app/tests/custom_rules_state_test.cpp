/*
 * Runs the custom-rule functions, the edit sheet and the page state against a database opened
 * afresh for each test and a core with a fixed configuration. Table-driven tests cover the pure
 * functions: which rows a rule type shows, why a rule is refused, when a shown rule counts as
 * invalid. The others write rules for profile 1 and act through saveRule, the sheet or the page.
 * They then read the database back with stored(). Writes and notifications arrive through the
 * event loop, so results are awaited with spinUntil before they are compared.
 */
#include "console_capture.h"
#include "state_test_support.h"
#include "views_qml/custom_rules_world.h"

#include "l10n/app_localizations.h"
#include "providers/core_handler.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "providers/state/rule_cells.h"
#include "ui/views/overwrite/custom_rules_state.h"
#include "ui/views/overwrite/overwrite_sheets.h"

#include <QTest>

namespace {

// The core answers a small configuration: one proxy, one rule set, one sub-rule.
struct FakeCore : custom_rules_world::ConfigCore {
    // The names p1 and lan exist nowhere in the database, so rules aimed at them count as valid on
    // the page only through this configuration. Renaming them here breaks
    // pageFollowsTargetsAndDeletes.
    FakeCore() {
        config = Json::parse(R"({
          "proxies": [{"name": "p1", "type": "ss"}],
          "rule-providers": {"ads": {}},
          "sub-rules": {"lan": []}
        })");
    }
};

// Answers every question with `answer` and records what was asked.
struct AnsweringDialogs : Dialogs {
    // True accepts. Both false and nullopt count as declined, and the delete test tries the two in
    // turn.
    std::optional<bool> answer = true;
    QStringList asked;
    // Filled in step with asked: entry i belongs to question i.
    QList<bool> cancelable;
    // The English locale is loaded here because the tests compare literal English messages. This
    // object then registers itself as the dialogs of the global state, which keeps a plain pointer
    // to it.
    AnsweringDialogs() {
        loadStartupLocale(QStringLiteral("en"));
        globalState().setDialogs(this);
    }
    // Unregisters first, so the global state doesn't keep a pointer to a destroyed object between
    // tests.
    ~AnsweringDialogs() override { globalState().setDialogs(nullptr); }
    // Runs while the question is open, before the answer comes back.
    std::function<void()> whileAsking;
    // The question is recorded before the hook runs, and answer is read after it. A hook can
    // therefore change the list under an open question, and could still change the answer.
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options) override {
        asked << message;
        cancelable << options.cancelable;
        // exchange empties the hook before it is called, so it runs for one question and a later
        // question in the same test doesn't repeat it.
        if (const auto run = std::exchange(whileAsking, {}))
            run();
        co_return answer;
    }
};

// The arguments follow the order type, content, target, rule set, sub-rule. Skipping one in the
// middle takes an explicit none, as the sub-rule cases do.
Rule rule(RuleAction action, std::optional<QString> content, std::optional<QString> target,
          std::optional<QString> ruleSet = std::nullopt, std::optional<QString> subRule = std::nullopt) {
    // The id -1 stands for a rule that isn't stored yet. saveStoresOrRefuses checks that saving
    // replaces it with a real id.
    return Rule{.id = -1, .ruleAction = action, .content = content, .ruleTarget = target,
                .ruleProvider = ruleSet, .subRule = subRule};
}

// Shorthand for an absent text field. It differs from QString(), which is present but empty; the
// refusal cases use both. Refusal::none is an unrelated enum value.
const std::optional<QString> none = std::nullopt;

} // namespace

using customrules::Refusal;
// QTest's data tables carry values as QVariant, so the types used with addColumn and QFETCH need
// these declarations, placed outside any namespace.
Q_DECLARE_METATYPE(Rule)
Q_DECLARE_METATYPE(RuleAction)
Q_DECLARE_METATYPE(customrules::Refusal)

class CustomRulesStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolder> folder;
    // The members below build on one another from top to bottom. cleanup() takes them down
    // explicitly in the opposite direction.
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<FakeCore> core;
    std::unique_ptr<Container> container;
    std::unique_ptr<AnsweringDialogs> dialogs;

    // Reads profile 1's custom rules straight from the database, past the container and its cached
    // lists, and turns them into rule lines such as DOMAIN,a.com,DIRECT. A match here proves that
    // a change was really written.
    QStringList stored() {
        QStringList lines;
        for (const Rule &r : await(db->rulesDao().queryProfileCustomRules(1).get()))
            lines << RuleExt::rawValue(r);
        return lines;
    }
    // The ids of the page's rule maps, in list order.
    static QList<qint64> shownIds(const CustomRulesViewState &page) {
        // The id is taken as text and parsed to 64 bits. A map without an id would yield 0 here,
        // not an error.
        QList<qint64> ids;
        for (const QVariant &r : page.rules())
            ids << r.toMap().value(QStringLiteral("id")).toString().toLongLong();
        return ids;
    }
    // Replaces the whole custom list and the groups of profile 1. Leaving out groups removes the
    // stored ones. The lines are parsed without an id, so calling this twice with the same text
    // gives the rules new ids; the page tests depend on that.
    void setCustom(const QStringList &lines, const QList<ProxyGroup> &groups = {}) {
        QList<Rule> rules;
        for (const QString &line : lines)
            rules << Rule::parse(line);
        await(db->setProfileCustomData(1, groups, rules));
    }

private Q_SLOTS:
    // Builds the chain from the folder up to the dialogs for each test, so no test sees another's
    // rows.
    void init() {
        folder = std::make_unique<DbFolder>();
        db = folder->open();
        Profile profile;
        profile.id = 1;
        // Profile 1 has to exist before any test links rules or groups to it.
        await(db->restore({profile}, {}, {}, {}, {}));
        access = std::make_unique<DataAccess>(*db);
        core = std::make_unique<FakeCore>();
        // The container is seeded with bare addresses of access and core and doesn't own them, so
        // both must outlive it.
        container = std::make_unique<Container>(
            std::vector<Seed>{dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get())});
        dialogs = std::make_unique<AnsweringDialogs>();
    }
    // Tears down against the order of init(): the users go first, then what they point to.
    void cleanup() {
        dialogs.reset();
        container.reset();
        core.reset();
        access.reset();
        // Comes after the container is gone, so nothing it held can ask for more work, and before
        // the database itself is destroyed.
        settleDatabase(*db);
        db.reset();
        folder.reset();
    }

    // The expected strings list the visible rows in the fixed order ruleSet, content, subRule,
    // target, params, whatever order the form shows them in. IP-SUFFIX has params while
    // SRC-IP-CIDR has none.
    void rowsOfTypes_data() {
        QTest::addColumn<RuleAction>("action");
        QTest::addColumn<QString>("rows");
        QTest::newRow("DOMAIN") << RuleAction::DOMAIN << "content target";
        QTest::newRow("DST-PORT") << RuleAction::DST_PORT << "content target";
        QTest::newRow("GEOIP") << RuleAction::GEOIP << "content target params";
        QTest::newRow("IP-SUFFIX") << RuleAction::IP_SUFFIX << "content target params";
        QTest::newRow("SRC-IP-CIDR") << RuleAction::SRC_IP_CIDR << "content target";
        QTest::newRow("AND") << RuleAction::AND << "content target";
        QTest::newRow("RULE-SET") << RuleAction::RULE_SET << "ruleSet target params";
        QTest::newRow("SUB-RULE") << RuleAction::SUB_RULE << "content subRule";
        QTest::newRow("MATCH") << RuleAction::MATCH << "target";
    }
    // Joins the set flags into one string, so a missing row and a surplus row both fail. RULE-SET
    // sets three flags and gives "ruleSet target params".
    void rowsOfTypes() {
        QFETCH(RuleAction, action);
        QFETCH(QString, rows);
        const customrules::Rows r = customrules::rowsOf(action);
        QStringList shown;
        if (r.ruleSet)
            shown << QStringLiteral("ruleSet");
        if (r.content)
            shown << QStringLiteral("content");
        if (r.subRule)
            shown << QStringLiteral("subRule");
        if (r.target)
            shown << QStringLiteral("target");
        if (r.params)
            shown << QStringLiteral("params");
        QCOMPARE(shown.join(QLatin1Char(' ')), rows);
    }

    // Several cases lack two things at once and thereby fix which refusal comes first: the rule
    // set before the target, the content before the target. Accepted rules expect Refusal::none
    // and an empty message.
    void refusals_data() {
        QTest::addColumn<Rule>("rule");
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<QString>("message");
        // Rule::init() lacks just its content. Once that is filled in, sheetSavesOnce stores it as
        // a DOMAIN rule to DIRECT.
        QTest::newRow("new rule, no content") << Rule::init() << Refusal::content << "Content cannot be empty";
        QTest::newRow("empty content") << rule(RuleAction::DOMAIN, QString(), QStringLiteral("DIRECT")) << Refusal::content
                                       << "Content cannot be empty";
        // Content isn't trimmed before the check: a single blank passes.
        QTest::newRow("blanks are content") << rule(RuleAction::DOMAIN, QStringLiteral(" "), QStringLiteral("DIRECT"))
                                            << Refusal::none << "";
        QTest::newRow("no target") << rule(RuleAction::DOMAIN, QStringLiteral("a.com"), none) << Refusal::target
                                   << "Split strategy cannot be empty";
        QTest::newRow("empty target") << rule(RuleAction::GEOIP, QStringLiteral("CN"), QString()) << Refusal::target
                                      << "Split strategy cannot be empty";
        // MATCH takes no content, so its absence is no reason to refuse. The next case shows that
        // content doesn't make up for a missing target either.
        QTest::newRow("MATCH without content") << rule(RuleAction::MATCH, none, QStringLiteral("DIRECT")) << Refusal::none << "";
        QTest::newRow("MATCH without target") << rule(RuleAction::MATCH, QStringLiteral("x"), none) << Refusal::target
                                              << "Split strategy cannot be empty";
        // For RULE-SET the content "x" counts for nothing. Rule set and target are both missing,
        // and the rule set is the one reported.
        QTest::newRow("rule set missing first") << rule(RuleAction::RULE_SET, QStringLiteral("x"), none) << Refusal::ruleSet
                                                << "Proxy providers cannot be empty";
        QTest::newRow("rule set without target")
            << rule(RuleAction::RULE_SET, none, none, QStringLiteral("ads")) << Refusal::target << "Split strategy cannot be empty";
        QTest::newRow("sub-rule needs content first")
            << rule(RuleAction::SUB_RULE, none, none, none, QStringLiteral("lan")) << Refusal::content << "Content cannot be empty";
        // The target DIRECT is present but doesn't stand in for the missing sub-rule.
        QTest::newRow("sub-rule without sub-rule")
            << rule(RuleAction::SUB_RULE, QStringLiteral("(NETWORK,tcp)"), QStringLiteral("DIRECT")) << Refusal::subRule
            << "Sub-rule cannot be empty";
        QTest::newRow("sub-rule ignores its target")
            << rule(RuleAction::SUB_RULE, QStringLiteral("(NETWORK,tcp)"), none, none, QStringLiteral("lan")) << Refusal::none << "";
        // Whether a name still exists is no matter for saving. Such a rule is stored, and
        // checkInvalid marks it in the list instead.
        QTest::newRow("unknown target is stored") << rule(RuleAction::DOMAIN, QStringLiteral("a"), QStringLiteral("Gone"))
                                                  << Refusal::none << "";
    }
    // The reason and its text are checked separately. The text depends on the English locale that
    // init() loaded through the dialogs object.
    void refusals() {
        QFETCH(Rule, rule);
        QFETCH(Refusal, refusal);
        QFETCH(QString, message);
        QCOMPARE(customrules::refusalOf(rule), refusal);
        QCOMPARE(customrules::refusalMessage(refusal, AppLocalizations::instance()), message);
    }

    // Pairs a rule with a fixed set of known names. The flag loaded tells whether that set may be
    // trusted yet.
    void invalidRows_data() {
        QTest::addColumn<Rule>("rule");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("known target") << rule(RuleAction::DOMAIN, QStringLiteral("a"), QStringLiteral("Auto")) << true << false;
        QTest::newRow("proxy target") << rule(RuleAction::DOMAIN, QStringLiteral("a"), QStringLiteral("p1")) << true << false;
        QTest::newRow("gone target") << rule(RuleAction::DOMAIN, QStringLiteral("a"), QStringLiteral("Gone")) << true << true;
        QTest::newRow("no target") << rule(RuleAction::MATCH, none, none) << true << true;
        // The same rule is invalid two cases above. While the names are still loading nothing is
        // marked, so rows don't flash as broken at start.
        QTest::newRow("not loaded") << rule(RuleAction::DOMAIN, QStringLiteral("a"), QStringLiteral("Gone")) << false << false;
        // For SUB-RULE only the sub-rule name is looked up: lan is known, so the vanished target
        // doesn't matter. The next case has a good target and an unknown sub-rule, and is invalid.
        QTest::newRow("known sub-rule, gone target")
            << rule(RuleAction::SUB_RULE, QStringLiteral("x"), QStringLiteral("Gone"), none, QStringLiteral("lan")) << true << false;
        QTest::newRow("gone sub-rule")
            << rule(RuleAction::SUB_RULE, QStringLiteral("x"), QStringLiteral("DIRECT"), none, QStringLiteral("wan")) << true << true;
    }
    // Fills the selector state by hand, without container or core, so checkInvalid is tested on
    // its own.
    void invalidRows() {
        QFETCH(Rule, rule);
        QFETCH(bool, loaded);
        QFETCH(bool, invalid);
        RuleTargetsSelectorState targets;
        targets.loaded = loaded;
        for (const char *name : {"DIRECT", "REJECT", "Auto", "p1"})
            targets.ruleTargets.insert(QString::fromLatin1(name));
        targets.subRules.insert(QStringLiteral("lan"));
        QCOMPARE(customrules::checkInvalid(rule, targets), invalid);
    }

    // A new rule gets an id of its own and goes first; an edited one keeps its id and place; a
    // refused one stores nothing and shows its message in a dialog without a cancel button.
    void saveStoresOrRefuses() {
        setCustom({QStringLiteral("DOMAIN,a.com,DIRECT"), QStringLiteral("DOMAIN,b.com,DIRECT")});
        Held rules(*container, profileCustomRulesProvider(1));
        // Until the list is loaded valueOrNull() has nothing to give, and the next statement
        // dereferences it.
        QVERIFY(spinUntil([&] { return container->read(profileCustomRulesProvider(1)).isLoaded(); }));
        const QList<Rule> before = *container->read(profileCustomRulesProvider(1)).valueOrNull();

        Rule added = rule(RuleAction::GEOIP, QStringLiteral("CN"), QStringLiteral("REJECT"));
        added.noResolve = true;
        {
            // saveRule takes the rule from ruleProvider in the scope it is given. The child
            // container overrides just that one value and shares the rest with its parent.
            Container scope(*container, {ruleProvider.seed(added)});
            QVERIFY(customrules::saveRule(scope, 1));
        }
        // A copy of the stored rule keeps its id, which makes this save an edit and not an
        // addition.
        Rule edited = before[0];
        edited.content = QStringLiteral("z.com");
        {
            Container scope(*container, {ruleProvider.seed(edited)});
            QVERIFY(customrules::saveRule(scope, 1));
        }
        // saveRule reports acceptance with a plain bool and the rows follow later, so the test
        // waits for the third row before comparing.
        QVERIFY(spinUntil([&] { return stored().size() == 3; }));
        QCOMPARE(stored(), (QStringList{QStringLiteral("GEOIP,CN,REJECT,no-resolve"), QStringLiteral("DOMAIN,z.com,DIRECT"),
                                        QStringLiteral("DOMAIN,b.com,DIRECT")}));
        const QList<Rule> after = await(db->rulesDao().queryProfileCustomRules(1).get());
        QCOMPARE(after[1].id, before[0].id);
        // The new id must differ from the placeholder -1 and from both ids already in the list.
        QVERIFY(after[0].id != -1 && after[0].id != before[0].id && after[0].id != before[1].id);
        QVERIFY(dialogs->asked.isEmpty());

        {
            // This rule has a target but no rule set, so it must be refused before anything is
            // written.
            Container scope(*container, {ruleProvider.seed(rule(RuleAction::RULE_SET, none, QStringLiteral("DIRECT")))});
            QVERIFY(!customrules::saveRule(scope, 1));
        }
        QVERIFY(spinUntil([&] { return !dialogs->asked.isEmpty(); }));
        QCOMPARE(dialogs->asked, QStringList{QStringLiteral("Proxy providers cannot be empty")});
        QCOMPARE(dialogs->cancelable, QList<bool>{false});
        QCOMPARE(stored().size(), 3);
    }

    // The sheet stays on screen while it leaves: a second press of Save, and a tap beside the
    // leaving sheet (its leave question), store nothing more.
    void sheetSavesOnce() {
        // Starting from an empty list makes the final count of one mean exactly one save.
        QVERIFY(spinUntil([&] { return stored().isEmpty(); }));
        // The callbacks work on the sheet's own scope: one takes the current rule as a comparable
        // value, one keeps the rule cell listened to, one performs the save.
        OverwriteNestedSheetState sheet(
            *container, std::vector<Seed>{ruleProvider.seed(Rule::init())},
            [](Container &c) { return std::make_unique<overwrite_detail::ValueOf<Rule>>(c.read(ruleProvider)); },
            [](Container &c) -> std::shared_ptr<void> {
                // The listener does nothing. The subscription is there to be held, and the
                // shared_ptr<void> lets the sheet own it without knowing its type.
                return std::make_shared<CellSubscription<Rule>>(c.listen(ruleProvider, [](const Rule *, const Rule &) {}));
            },
            [](QQuickItem *, Container &scope) -> QCoro::Task<bool> {
                // The result of saveRule becomes the sheet's save result, so a refused rule is
                // reported as false.
                const bool stored = customrules::saveRule(scope, 1);
                co_return stored;
            },
            1);
        CustomRuleSheetState page;
        page.setProfileId(QStringLiteral("1"));
        // The page edits the rule inside the sheet's scope, the same one saveRule reads. Without
        // this, setContent would not reach the rule being saved.
        page.setScope(sheet.stateScope());
        page.setContent(QStringLiteral("example.com"));
        // The first press is accepted. The second returns false even though the sheet object still
        // exists and its rule would be valid.
        QVERIFY(page.save(nullptr));
        QVERIFY(!page.save(nullptr));
        await(sheet.exit());
        QVERIFY(spinUntil([&] { return stored() == QStringList{QStringLiteral("DOMAIN,example.com,DIRECT")}; }));
        // A second write might still be under way when the first row appears. Settling the
        // database before counting lets it show up.
        settleDatabase(*db);
        QCOMPARE(stored().size(), 1);
        QVERIFY(dialogs->asked.isEmpty());
    }

    // The page's rows follow the stored list and the names they may refer to; deleting asks first.
    void pageFollowsTargetsAndDeletes() {
        ProxyGroup autoGroup;
        autoGroup.id = 5;
        autoGroup.profileId = 1;
        autoGroup.name = QStringLiteral("Auto");
        setCustom({QStringLiteral("DOMAIN,a.com,Auto"), QStringLiteral("DOMAIN,b.com,p1"),
                   QStringLiteral("SUB-RULE,(NETWORK,tcp),lan")},
                  {autoGroup});
        CustomRulesViewState page(*container, 1);
        // Waiting for the targets matters as much as waiting for the rows: before they are loaded
        // no row is invalid, and the check below would pass without testing anything.
        QVERIFY(spinUntil([&] { return page.rules().size() == 3 && page.targets().loaded; }));
        const auto invalidRows = [&page] {
            QList<bool> out;
            for (const QVariant &r : page.rules())
                out << page.isInvalid(r);
            return out;
        };
        QCOMPARE(invalidRows(), (QList<bool>{false, false, false}));

        // The group goes and the rules are written again under new ids: the rule naming the
        // group turns invalid, the revision tells the rows. The two reach the page separately.
        const int revision = page.targetsRevision();
        const QList<qint64> before = shownIds(page);
        // The same lines without the group: Auto is no longer a known name, while p1 and lan still
        // come from the core.
        setCustom({QStringLiteral("DOMAIN,a.com,Auto"), QStringLiteral("DOMAIN,b.com,p1"),
                   QStringLiteral("SUB-RULE,(NETWORK,tcp),lan")});
        // Rows and names arrive separately, so a state in between may show new ids with old names
        // or the reverse. The condition waits for both, and tests the size before it reads element
        // 0.
        QVERIFY(spinUntil([&] {
            return invalidRows() == QList<bool>{true, false, false} && shownIds(page).size() == 3
                && shownIds(page)[0] != before[0];
        }));
        QVERIFY(page.targetsRevision() > revision);

        // Declined: nothing goes.
        const qint64 first = shownIds(page)[0];
        // These ids are read after the rewrite; the ones in before no longer exist.
        const qint64 third = shownIds(page)[2];
        dialogs->answer = false;
        QVERIFY(!await(page.handleDelete({first, third})));
        // A dialog closed without a choice must count as a refusal, just like an explicit no.
        dialogs->answer = std::nullopt;
        QVERIFY(!await(page.handleDelete({first, third})));
        QCOMPARE(stored().size(), 3);
        dialogs->answer = true;
        QVERIFY(await(page.handleDelete({first, third})));
        QCOMPARE(dialogs->asked.last(), QStringLiteral("Are you sure you want to delete the selected Rule?"));
        QVERIFY(spinUntil([&] { return stored() == QStringList{QStringLiteral("DOMAIN,b.com,p1")}; }));
        QCOMPARE(page.rules().size(), 1);
    }

    // The list changes while the question is open: only the rules the page still shows go, and
    // a deletion left with nothing to remove is no success.
    void deleteKeepsToTheListShownWhenAnswered() {
        setCustom({QStringLiteral("DOMAIN,a.com,DIRECT"), QStringLiteral("DOMAIN,b.com,DIRECT"),
                   QStringLiteral("DOMAIN,c.com,DIRECT")});
        CustomRulesViewState page(*container, 1);
        QVERIFY(spinUntil([&] { return page.rules().size() == 3; }));
        const QList<qint64> ids = shownIds(page);

        // a.com goes elsewhere while asking: b.com still goes.
        dialogs->whileAsking = [&] {
            // Runs inside showMessage and removes a.com through the notifier the page listens to.
            // Waiting here makes sure the page shows b.com and c.com before the answer returns.
            container->notifier(profileCustomRulesProvider(1)).delAll({ids[0]});
            QVERIFY(spinUntil([&] { return shownIds(page) == QList<qint64>{ids[1], ids[2]}; }));
        };
        // Of the two requested ids only b.com is still shown. One removal is left, which is enough
        // for true.
        QVERIFY(await(page.handleDelete({ids[0], ids[1]})));
        QVERIFY(spinUntil([&] { return stored() == QStringList{QStringLiteral("DOMAIN,c.com,DIRECT")}; }));

        // The rules are written again under new ids while asking: nothing of the new list goes.
        dialogs->whileAsking = [&] {
            // c.com is written again with the same text but a new id, so the requested id matches
            // nothing and the deletion returns false. Matching by text would have removed the new
            // row.
            setCustom({QStringLiteral("DOMAIN,c.com,DIRECT"), QStringLiteral("DOMAIN,d.com,DIRECT")});
            QVERIFY(spinUntil([&] { return page.rules().size() == 2 && !shownIds(page).contains(ids[2]); }));
        };
        QVERIFY(!await(page.handleDelete({ids[2]})));
        // One question for each of the two deletions, including the one that ended with nothing to
        // remove.
        QCOMPARE(dialogs->asked.size(), 2);
        QCOMPARE(stored(), (QStringList{QStringLiteral("DOMAIN,c.com,DIRECT"), QStringLiteral("DOMAIN,d.com,DIRECT")}));
        QCOMPARE(page.rules().size(), 2);
    }

    void reorderIsStored() {
        setCustom({QStringLiteral("DOMAIN,a,DIRECT"), QStringLiteral("DOMAIN,b,DIRECT"), QStringLiteral("DOMAIN,c,DIRECT")});
        CustomRulesViewState page(*container, 1);
        QVERIFY(spinUntil([&] { return page.rules().size() == 3; }));
        // Moves the last row to the front: a, b, c becomes c, a, b. The page shows this at once,
        // before the write is waited for.
        page.reorder(2, 0);
        QCOMPARE(page.rules()[0].toMap().value(QStringLiteral("content")).toString(), QStringLiteral("c"));
        QVERIFY(spinUntil([&] {
            return stored() == QStringList{QStringLiteral("DOMAIN,c,DIRECT"), QStringLiteral("DOMAIN,a,DIRECT"),
                                           QStringLiteral("DOMAIN,b,DIRECT")};
        }));

        // A drop the list no longer has room for (the list changed under the drag) is logged;
        // nothing reaches QML, nothing moves.
        ConsoleCapture console;
        // With three rows, 5 is no valid source and -1 no valid destination. Each call logs one
        // line, hence the count of two.
        page.reorder(5, 0);
        page.reorder(0, -1);
        QCOMPARE(console.lines.filter(QStringLiteral("reordering custom rules failed")).size(), 2);
        QCOMPARE(page.rules()[0].toMap().value(QStringLiteral("content")).toString(), QStringLiteral("c"));
        QCOMPARE(stored().size(), 3);
    }
};

// Provides the event loop that spinUntil and the coroutines need, without a graphical platform.
// The moc include below is required because the test class is declared in a source file.
QTEST_GUILESS_MAIN(CustomRulesStateTest)
#include "custom_rules_state_test.moc"
