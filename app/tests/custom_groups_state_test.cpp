/*
 * Tests the editing of custom proxy groups, from input checks and the offered members to saving
 * and the picker's rows. The save tests seed a group into a child container, let saveGroup() read
 * it from there and write it to a database in a temporary folder, then read the stored groups
 * back. Edits still waiting in a stage flow have to be part of that save. The picker test works on
 * the model alone, without a database.
 */
#include "state_test_support.h"

#include "core_handler_fake.h"
#include "providers/state/custom_overwrite.h"
#include "l10n/app_localization_delegate.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "ui/views/overwrite/custom_groups_state.h"
#include "ui/views/overwrite/overwrite_sheets.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/scope.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace customgroups;
using namespace std::chrono_literals;

namespace {

// proxies is optional in the group and is set here even when the argument is left out, so the
// group has an empty list rather than none.
ProxyGroup named(qint64 id, const QString &name, QList<QString> proxies = {}) {
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.proxies = std::move(proxies);
    return g;
}

QStringList entryNames(const AddSection &section) {
    QStringList names;
    for (const AddEntry &entry : section.entries)
        names.append(entry.name);
    return names;
}

// The tests store their groups under profile 1, so it is restored first. The await finishes the
// write before the database is handed out.
std::unique_ptr<Database> openWithProfile(const DbFolder &folder, Clock &clock) {
    auto db = folder.open(clock);
    Profile profile;
    profile.id = 1;
    await(db->restore({profile}, {}, {}, {}, {}));
    return db;
}

// A database holding profile 1, with the container that reads it and its proxy groups held.
struct GroupsHome {
    // The order of the members matters: the database needs the folder, access needs the database,
    // and the container is seeded with pointers to access and core. Destruction runs the other
    // way, so held and the container go before what they point to.
    DbFolder folder;
    std::unique_ptr<Database> db;
    DataAccess access;
    FakeCoreHandler core;
    Container container;
    Held<std::decay_t<decltype(proxyGroupsProvider(1))>> held;
    explicit GroupsHome(Clock &clock = appClock())
        : db(openWithProfile(folder, clock)), access(*db),
          container(std::vector<Seed>{dataAccessProvider.seed(&access), coreHandlerProvider.seed(&core)}),
          held(container, proxyGroupsProvider(1)) {}
};

} // namespace

class CustomGroupsStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filtersAndNumbers() {
        QVERIFY(isValidFilter(QString()));
        QVERIFY(isValidFilter(QStringLiteral("^(HK|JP)\\s\\d+$")));
        QVERIFY(isValidFilter(QStringLiteral("(a+)+$"))); // slow to match, but valid: it is only compiled
        // In turn: an unclosed group, an unclosed class, a range with its bounds reversed, a
        // quantifier with nothing to repeat, and a group name used twice.
        for (const char *bad : {"(", "[a-", "a{2,1}", "*x", "(?<n>a)(?<n>b)"})
            QVERIFY2(!isValidFilter(QString::fromLatin1(bad)), bad);

        QCOMPARE(parseNumber(QStringLiteral("300")), std::optional<qint64>(300));
        // Ten digits pass, and the value is too large for 32 bits, so the result has to be a
        // qint64.
        QCOMPARE(parseNumber(QStringLiteral("9999999999")), std::optional<qint64>(9999999999));
        // Eleven digits are too many. A letter, sign, space or dot refuses the whole text; nothing
        // is parsed up to the first bad character.
        for (const char *none : {"", "12345678901", "3a", "-1", " 1", "1.5"})
            QVERIFY2(!parseNumber(QString::fromLatin1(none)), none);
    }

    void addSectionsOfferWhatIsNotPresent() {
        CustomOverwriteDate date;
        date.loaded = true;
        date.proxyNames = {QStringLiteral("Tokyo"), QStringLiteral("Paris")};
        date.proxyTypes.insert(QStringLiteral("Tokyo"), QStringLiteral("ss"));
        // The group already holds DIRECT and Paris, so what remains to offer is REJECT, H and
        // Tokyo, one for each section checked below.
        ProxyGroup self = named(1, QStringLiteral("G"), {QStringLiteral("DIRECT"), QStringLiteral("Paris")});
        ProxyGroup other = named(2, QStringLiteral("H"));
        other.type = GroupType::URLTest;
        // The edited group is in the list like any other, which is what makes the check that it is
        // not offered to itself meaningful.
        date.proxyGroups = {self, other};

        const QList<AddSection> sections = addSections(Field::proxies, self, date, {});
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[0].key, std::optional<QString>(QStringLiteral("targets")));
        QCOMPARE(sections[0].entries, (QList<AddEntry>{{QStringLiteral("REJECT"), QStringLiteral("reject")}}));
        // Never the group itself.
        QCOMPARE(sections[1].entries, (QList<AddEntry>{{QStringLiteral("H"), QStringLiteral("url-test")}}));
        QCOMPARE(sections[2].entries, (QList<AddEntry>{{QStringLiteral("Tokyo"), QStringLiteral("ss")}}));

        // Every candidate present: no section at all.
        ProxyGroup full = self;
        // G is missing from this list, yet no section appears for it, since a group is no
        // candidate for itself.
        full.proxies = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("H"), QStringLiteral("Tokyo"),
                        QStringLiteral("Paris")};
        QVERIFY(addSections(Field::proxies, full, date, {}).isEmpty());

        // Providers: one section without a key, the unused ones in order; none without providers.
        ProxyGroup using_ = self;
        // With b in use, a and c are left of the three providers.
        using_.use = QList<QString>{QStringLiteral("b")};
        const QList<AddSection> providers = addSections(Field::use, using_, date, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QCOMPARE(providers.size(), 1);
        QVERIFY(!providers[0].key);
        QCOMPARE(entryNames(providers[0]), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QVERIFY(addSections(Field::use, using_, date, {}).isEmpty());
    }

    void saveRefusesEmptyAndTakenNames() {
        GroupsHome home;
        Container &container = home.container;

        auto saveAs = [&](const ProxyGroup &group) {
            // Each save gets a child container of its own with the group as its value, as an open
            // editor would have. The save is awaited before the scope is destroyed.
            Container scope(container, {proxyGroupProvider.seed(group)});
            return await(saveGroup(scope, 1));
        };
        ProxyGroup fresh = newGroupTemplate();
        QCOMPARE(fresh.id, -1);
        QCOMPARE(saveAs(fresh), SaveRefusal::emptyName);
        // Only an empty name is refused as empty; a single space is stored as a name, and the
        // rename at the end of the test collides with it.
        fresh.name = QStringLiteral(" ");
        QCOMPARE(saveAs(fresh), SaveRefusal::none);
        fresh.name = QStringLiteral("Auto");
        QCOMPARE(saveAs(fresh), SaveRefusal::none);
        // saveAs() does not change fresh, whose id is still -1. This is therefore another new
        // group with a taken name, not an edit of the one just stored.
        QCOMPARE(saveAs(fresh), SaveRefusal::duplicateName);

        const QList<ProxyGroup> stored = *container.read(proxyGroupsProvider(1)).latest();
        // The two refused saves have stored nothing: only the group named with a space and Auto
        // are there.
        QCOMPARE(stored.size(), 2);
        // A new group got an id of its own; an edit under its own name passes and keeps it.
        QVERIFY(stored[1].id > 0 && stored[0].id != stored[1].id);
        ProxyGroup edited = stored[1];
        edited.hidden = false;
        QCOMPARE(saveAs(edited), SaveRefusal::none);
        QCOMPARE(container.read(proxyGroupsProvider(1)).latest()->at(1).id, stored[1].id);
        QCOMPARE(container.read(proxyGroupsProvider(1)).latest()->at(1).hidden, std::optional<bool>(false));
        // A rename onto another group's name is refused too.
        edited.name = QStringLiteral(" ");
        QCOMPARE(saveAs(edited), SaveRefusal::duplicateName);
    }

    // Save pressed within a staged edit's delay, while the member page that staged it is still
    // leaving: the removal and the addition are part of what is stored, not applied afterwards to
    // the scope that goes with the sheet.
    void saveTakesTheStagedEditsAlong() {
        FakeClock clock;
        // Stage delays follow the fake app clock, while the database is given a real one so that
        // its own work does not wait for the test to advance time.
        SystemClock realClock;
        setAppClock(&clock);
        // A failed QCOMPARE returns from the test at once; the guard still takes the fake clock
        // out of use before it is destroyed.
        const auto restore = qScopeGuard([] { setAppClock(nullptr); });
        GroupsHome home(realClock);
        auto &db = home.db;
        Container &container = home.container;
        Container scope(container, {proxyGroupProvider.seed(named(-1, QStringLiteral("G"), {"Tokyo", "Paris"}))});

        // Builds the flow for one kind of edit. Removals and additions use different tags, so both
        // can be pending on the same field at the same time.
        auto staging = [&](OverwriteStage::Kind kind) {
            auto flow = std::make_unique<OverwriteStageFlow>(
                [&scope] { return &scope; }, kind == OverwriteStage::Removal ? overwrite_stage::removalDelay : overwrite_stage::additionDelay);
            flow->listenForStageChanges(kind == OverwriteStage::Removal ? QStringLiteral("proxies") : QStringLiteral("proxies_add"),
                                        std::nullopt, [kind](const ProxyGroup &g, const QStringList &staged) {
                                            return OverwriteStage::applyStaged(kind, OverwriteStage::Proxies, g, staged);
                                        });
            return flow;
        };
        auto removals = staging(OverwriteStage::Removal);
        auto additions = staging(OverwriteStage::Addition);
        removals->handleStage(QStringLiteral("Paris"));
        additions->handleStage(QStringLiteral("DIRECT"));
        clock.advance(100ms);
        // After 100ms neither delay has run out: both edits are still only staged, and the group
        // in the scope has not changed.
        QCOMPARE(pendingOverwriteStageTags().size(), 2);

        // The fake clock stands still during the save, so the edits cannot get in through their
        // timers; saveGroup() itself has to apply them.
        QCOMPARE(await(saveGroup(scope, 1)), SaveRefusal::none);
        const QList<ProxyGroup> stored = await(db->proxyGroupsDao().query(1).get());
        QCOMPARE(stored.size(), 1);
        // From Tokyo and Paris, the removal takes Paris away and the addition appends DIRECT.
        QCOMPARE(stored[0].proxies, std::optional<QList<QString>>(QList<QString>{"Tokyo", "DIRECT"}));
        QVERIFY(pendingOverwriteStageTags().isEmpty());
        // The pages go afterwards: nothing is left to apply.
        removals.reset();
        additions.reset();
        // A timer that survived its flow would get its chance to fire here and change the group
        // after the save.
        clock.advance(1s);
        QCOMPARE(await(db->proxyGroupsDao().query(1).get())[0].proxies, stored[0].proxies);
    }

    // Save pressed twice (the sheet stays on screen while it leaves, and the first save waits for
    // the database), then a tap beside the leaving sheet: one group is stored, nothing is asked
    // and no duplicate-name message shows.
    void sheetSavesOnce() {
        // Registers itself as the app's dialogs for its lifetime and answers yes to every message
        // at once. A question would therefore not block the test, but it would be found in asked.
        struct RecordingDialogs : Dialogs {
            QStringList asked;
            RecordingDialogs() {
                loadStartupLocale(QStringLiteral("en"));
                globalState().setDialogs(this);
            }
            ~RecordingDialogs() override { globalState().setDialogs(nullptr); }
            QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions) override {
                asked << message;
                co_return true;
            }
        } dialogs;
        GroupsHome home;
        auto &db = home.db;
        Container &container = home.container;
        auto sheet = std::make_unique<OverwriteNestedSheetState>(
            container, std::vector<Seed>{proxyGroupProvider.seed(newGroupTemplate())},
            [](Container &c) { return std::make_unique<overwrite_detail::ValueOf<ProxyGroup>>(c.read(proxyGroupProvider)); },
            [](Container &c) -> std::shared_ptr<void> {
                // The listener has nothing to do; the sheet receives the subscription itself, as
                // an untyped shared_ptr whose release ends it.
                return std::make_shared<CellSubscription<ProxyGroup>>(
                    c.listen(proxyGroupProvider, [](const ProxyGroup *, const ProxyGroup &) {}));
            },
            [](QQuickItem *, Container &scope) -> QCoro::Task<bool> {
                QCoro::Task<SaveRefusal> saving = saveGroup(scope, 1);
                // Any refusal becomes false, so the sheet learns only whether the group was
                // stored.
                co_return co_await std::move(saving) == SaveRefusal::none;
            },
            1);
        ProxyGroupEditorState editor;
        // The editor works on the sheet's own scope, so the name typed below is what the sheet's
        // save callback reads. Scope and profile are set before componentComplete(), as QML does
        // with a component's initial properties.
        editor.setScope(sheet->stateScope());
        editor.setProfileId(QStringLiteral("1"));
        editor.componentComplete();
        editor.setText(QStringLiteral("name"), QStringLiteral("Alpha"));
        editor.save(nullptr);
        // Nothing runs between the two calls, so the second meets the first one unfinished. If it
        // started a save of its own, that would show as a second row or as a message in asked.
        editor.save(nullptr);
        auto stored = [&] { return await(db->proxyGroupsDao().query(1).get()); };
        QVERIFY(spinUntil([&] { return stored().size() == 1; }));
        await(sheet->exit());
        // Lets database work that is still under way finish. Counting right after the first row
        // appeared could miss a second one that arrives late.
        settleDatabase(*db);
        QCOMPARE(stored().size(), 1);
        QCOMPARE(stored()[0].name, QStringLiteral("Alpha"));
        QCOMPARE(dialogs.asked, QStringList());
    }

    void pickerModelDropsCommittedRowsInPlace() {
        NameAddPickerModel model;
        // Follows every change of the model and fails the test if its signals and its rows do not
        // agree.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto section = [](const QString &key, const QStringList &names) {
            AddSection s{key, key, {}};
            for (const QString &name : names)
                s.entries.append({name, QString()});
            return s;
        };
        model.setSections({section(QStringLiteral("groups"), {QStringLiteral("H")}),
                           section(QStringLiteral("proxies"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})});
        // Each section adds a header row: 0 is the header of groups, 1 is H, 2 is the header of
        // proxies, and 3 to 5 are a, b and c.
        QCOMPARE(model.rowCount(), 6);
        auto position = [&](int row) { return model.data(model.index(row), NameAddPickerModel::PositionRole).toInt(); };
        // H is the only row of its card, so it is both the start and the end.
        QCOMPARE(position(1), int(Scope::StartAndEnd));
        QCOMPARE((QList<int>{position(3), position(4), position(5)}), (QList<int>{Scope::Start, Scope::Middle, Scope::End}));

        // Staged rows leave the card's decoration to their neighbours.
        model.setStaged({{QStringLiteral("proxies"), {QStringLiteral("a")}}});
        QVERIFY(model.data(model.index(3), NameAddPickerModel::StagedRole).toBool());
        QCOMPARE((QList<int>{position(3), position(4), position(5)}), (QList<int>{Scope::Middle, Scope::Start, Scope::End}));

        // The commit drops the rows (and a section left empty) without a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.setStaged({});
        model.setSections({section(QStringLiteral("proxies"), {QStringLiteral("b"), QStringLiteral("c")})});
        QCOMPARE(resets.count(), 0);
        // One removal takes the groups header together with H, the other takes a. They cannot be
        // one range because the proxies header lies between them. 6 - 2 - 1 leaves 3 rows.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1), NameAddPickerModel::NameRole).toString(), QStringLiteral("b"));
        // The header of proxies has moved up from row 2 to row 0, and b follows it directly.
        QCOMPARE(model.data(model.index(0), NameAddPickerModel::SceneRole).toString(), QStringLiteral("proxies"));
    }
};

QTEST_GUILESS_MAIN(CustomGroupsStateTest)
#include "custom_groups_state_test.moc"
