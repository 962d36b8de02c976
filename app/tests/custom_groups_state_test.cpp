#include "state_test_support.h"

#include "core_handler_fake.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "ui/custom_groups_state.h"
#include "ui/scope.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace customgroups;

namespace {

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

} // namespace

class CustomGroupsStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filtersAndNumbers() {
        QVERIFY(isValidFilter(QString()));
        QVERIFY(isValidFilter(QStringLiteral("^(HK|JP)\\s\\d+$")));
        QVERIFY(isValidFilter(QStringLiteral("(a+)+$"))); // slow to match, but valid: it is only compiled
        for (const char *bad : {"(", "[a-", "a{2,1}", "*x", "(?<n>a)(?<n>b)"})
            QVERIFY2(!isValidFilter(QString::fromLatin1(bad)), bad);

        QCOMPARE(parseNumber(QStringLiteral("300")), std::optional<qint64>(300));
        QCOMPARE(parseNumber(QStringLiteral("9999999999")), std::optional<qint64>(9999999999));
        for (const char *none : {"", "12345678901", "3a", "-1", " 1", "1.5"})
            QVERIFY2(!parseNumber(QString::fromLatin1(none)), none);
    }

    void addSectionsOfferWhatIsNotPresent() {
        CustomOverwriteDate date;
        date.loaded = true;
        date.proxyNames = {QStringLiteral("Tokyo"), QStringLiteral("Paris")};
        date.proxyTypes.insert(QStringLiteral("Tokyo"), QStringLiteral("ss"));
        ProxyGroup self = named(1, QStringLiteral("G"), {QStringLiteral("DIRECT"), QStringLiteral("Paris")});
        ProxyGroup other = named(2, QStringLiteral("H"));
        other.type = GroupType::URLTest;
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
        full.proxies = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("H"), QStringLiteral("Tokyo"),
                        QStringLiteral("Paris")};
        QVERIFY(addSections(Field::proxies, full, date, {}).isEmpty());

        // Providers: one section without a key, the unused ones in order; none without providers.
        ProxyGroup using_ = self;
        using_.use = QList<QString>{QStringLiteral("b")};
        const QList<AddSection> providers = addSections(Field::use, using_, date, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QCOMPARE(providers.size(), 1);
        QVERIFY(!providers[0].key);
        QCOMPARE(entryNames(providers[0]), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QVERIFY(addSections(Field::use, using_, date, {}).isEmpty());
    }

    void saveRefusesEmptyAndTakenNames() {
        DbFolder folder;
        auto db = folder.open();
        Profile profile;
        profile.id = 1;
        await(db->restore({profile}, {}, {}, {}, {}));
        DataAccess access(*db);
        FakeCoreHandler core;
        Container container(std::vector<Seed>{dataAccessProvider.seed(&access), coreHandlerProvider.seed(&core)});
        Held held(container, proxyGroupsProvider(1));

        auto saveAs = [&](const ProxyGroup &group) {
            Container scope(container, {proxyGroupProvider.seed(group)});
            return await(saveGroup(scope, 1));
        };
        ProxyGroup fresh = newGroupTemplate();
        QCOMPARE(fresh.id, -1);
        QCOMPARE(saveAs(fresh), SaveRefusal::emptyName);
        fresh.name = QStringLiteral(" ");
        QCOMPARE(saveAs(fresh), SaveRefusal::none);
        fresh.name = QStringLiteral("Auto");
        QCOMPARE(saveAs(fresh), SaveRefusal::none);
        QCOMPARE(saveAs(fresh), SaveRefusal::duplicateName);

        const QList<ProxyGroup> stored = *container.read(proxyGroupsProvider(1)).latest();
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

    void pickerModelDropsCommittedRowsInPlace() {
        NameAddPickerModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto section = [](const QString &key, const QStringList &names) {
            AddSection s{key, key, {}};
            for (const QString &name : names)
                s.entries.append({name, QString()});
            return s;
        };
        model.setSections({section(QStringLiteral("groups"), {QStringLiteral("H")}),
                           section(QStringLiteral("proxies"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})});
        QCOMPARE(model.rowCount(), 6);
        auto position = [&](int row) { return model.data(model.index(row), NameAddPickerModel::PositionRole).toInt(); };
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
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1), NameAddPickerModel::NameRole).toString(), QStringLiteral("b"));
        QCOMPARE(model.data(model.index(0), NameAddPickerModel::SceneRole).toString(), QStringLiteral("proxies"));
    }
};

QTEST_GUILESS_MAIN(CustomGroupsStateTest)
#include "custom_groups_state_test.moc"
