// The destination table of the main views, the navigation cells over it at the view-mode
// boundaries, the tools page's version text and the start-up error report.

#include "providers/state/database_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/views/app/init_error_report.h"
#include "ui/views/home/navigation.h"

#include <QTest>

namespace {

using NavMode = NavigationItemMode;
using Labels = QList<PageLabel>;

// The order is part of the check: the tests compare whole lists against this one, so moving a
// label here or in the list getItems returns makes them fail.
const QList<PageLabel> allLabels{PageLabel::dashboard, PageLabel::proxies,     PageLabel::profiles,
                                 PageLabel::login,     PageLabel::requests,    PageLabel::connections,
                                 PageLabel::resources, PageLabel::logs,        PageLabel::tools};

// Gives every destination a non-empty page address. A destination without a page gets no modes, so
// with this table only the flags decide where an item appears.
Navigation::PageTable fullTable() {
    Navigation::PageTable pages;
    for (PageLabel label : allLabels)
        pages.insert(label, QUrl(QStringLiteral("qrc:/pages/") + enumName(label)));
    return pages;
}

// Keeps the order and any duplicates of the items, so comparing the result checks both.
Labels labelsOf(const QList<NavigationItem> &items) {
    Labels labels;
    for (const NavigationItem &item : items)
        labels << item.label;
    return labels;
}

// One item can carry several modes, so the same label may come back for more than one of them:
// login is expected under mobile, desktop and more alike.
Labels labelsWith(const QList<NavigationItem> &items, NavMode mode) {
    Labels labels;
    for (const NavigationItem &item : items)
        if (item.modes.contains(mode))
            labels << item.label;
    return labels;
}

// Publishes its own table through the global state for one scope. The member is constructed before
// the constructor body runs and destroyed after the destructor body, so the global pointer never
// outlives the table, even when a failed check returns early from the test.
struct BoundNavigation {
    Navigation navigation{fullTable()};
    BoundNavigation() { globalState().setNavigationPort(&navigation); }
    ~BoundNavigation() { globalState().setNavigationPort(nullptr); }
};

} // namespace

// Qt Test pairs each slot ending in _data with the slot of the same name and runs the latter once
// for each row.
class NavigationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemsForTheFlags_data() {
        QTest::addColumn<bool>("openLogs");
        QTest::addColumn<bool>("hasProxies");
        QTest::addColumn<Labels>("mobile");
        QTest::addColumn<Labels>("desktop");
        QTest::addColumn<Labels>("more");
        using L = PageLabel;
        // The baseline for the other rows: resources appears only under more, and tools only under
        // desktop.
        QTest::newRow("neither") << false << false << Labels{L::dashboard, L::profiles, L::login}
                                 << Labels{L::dashboard, L::profiles, L::login, L::requests, L::connections, L::tools}
                                 << Labels{L::login, L::requests, L::connections, L::resources};
        // Proxies join the mobile and desktop lists right after the dashboard; the more list stays
        // as in the baseline.
        QTest::newRow("proxies") << false << true << Labels{L::dashboard, L::proxies, L::profiles, L::login}
                                 << Labels{L::dashboard, L::proxies, L::profiles, L::login, L::requests, L::connections,
                                           L::tools}
                                 << Labels{L::login, L::requests, L::connections, L::resources};
        // Logs join the desktop and more lists but not the mobile one.
        QTest::newRow("logs") << true << false << Labels{L::dashboard, L::profiles, L::login}
                              << Labels{L::dashboard, L::profiles, L::login, L::requests, L::connections, L::logs, L::tools}
                              << Labels{L::login, L::requests, L::connections, L::resources, L::logs};
        // The two flags add up without affecting each other: 4 mobile, 8 desktop and 5 more
        // entries.
        QTest::newRow("both") << true << true << Labels{L::dashboard, L::proxies, L::profiles, L::login}
                              << Labels{L::dashboard, L::proxies, L::profiles, L::login, L::requests, L::connections,
                                        L::logs, L::tools}
                              << Labels{L::login, L::requests, L::connections, L::resources, L::logs};
    }
    void itemsForTheFlags() {
        QFETCH(bool, openLogs);
        QFETCH(bool, hasProxies);
        QFETCH(Labels, mobile);
        QFETCH(Labels, desktop);
        QFETCH(Labels, more);
        Navigation navigation(fullTable());
        const QList<NavigationItem> items = navigation.getItems(openLogs, hasProxies);
        // Always the nine destinations in one order, whatever the flags.
        QCOMPARE(labelsOf(items), allLabels);
        QCOMPARE(labelsWith(items, NavMode::mobile), mobile);
        QCOMPARE(labelsWith(items, NavMode::desktop), desktop);
        QCOMPARE(labelsWith(items, NavMode::more), more);
        // Only the dashboard is rebuilt each time it is shown.
        for (const NavigationItem &item : items)
            QCOMPARE(item.keep, item.label != PageLabel::dashboard);
    }

    // Both flags are on, so a missing page is the only reason left for an item to have no modes.
    // Such an item still keeps its place in the list.
    void aDestinationWithoutAPageIsShownNowhere() {
        Navigation navigation({{PageLabel::tools, QUrl(QStringLiteral("qrc:/tools"))}});
        const QList<NavigationItem> items = navigation.getItems(true, true);
        QCOMPARE(labelsOf(items), allLabels);
        for (const NavigationItem &item : items)
            QCOMPARE(item.modes.isEmpty(), item.label != PageLabel::tools);
        // The built-in table names a page for tools, and every page it names has its modes.
        for (const NavigationItem &item : Navigation::instance().getItems(true, true))
            QCOMPARE(item.modes.isEmpty(), Navigation::instance().pageUrl(item.label).isEmpty());
        // The loop above would also pass if the built-in table had no pages at all, since both
        // sides would then be true for each item. This check rules that out.
        QVERIFY(!Navigation::instance().pageUrl(PageLabel::tools).isEmpty());
    }

    // The upper bounds are inclusive: 600 is still mobile and 840 still laptop. Crossing 840
    // changes only the mode, as laptop and desktop show the same destinations.
    void cellsAtTheViewModeBoundaries_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<ViewMode>("mode");
        QTest::addColumn<Labels>("shown");
        QTest::addColumn<Labels>("more");
        using L = PageLabel;
        const Labels mobile{L::dashboard, L::proxies, L::profiles, L::login};
        const Labels desktop{L::dashboard, L::proxies, L::profiles, L::login, L::requests, L::connections, L::tools};
        const Labels mobileMore{L::login, L::requests, L::connections, L::resources};
        // On wide views login, requests and connections are already in the bar, which leaves only
        // resources of the mobile list.
        const Labels desktopMore{L::resources};
        QTest::newRow("600") << 600.0 << ViewMode::mobile << mobile << mobileMore;
        QTest::newRow("601") << 601.0 << ViewMode::laptop << desktop << desktopMore;
        QTest::newRow("840") << 840.0 << ViewMode::laptop << desktop << desktopMore;
        QTest::newRow("841") << 841.0 << ViewMode::desktop << desktop << desktopMore;
    }
    void cellsAtTheViewModeBoundaries() {
        QFETCH(double, width);
        QFETCH(ViewMode, mode);
        QFETCH(Labels, shown);
        QFETCH(Labels, more);
        // Declared before the container and so destroyed after it: the navigation port stays set
        // for as long as the cells exist.
        BoundNavigation bound;
        // The current profile id has to match the id of the seeded profile, here 1.
        Container container({profilesProvider.seed(QList<Profile>{Profile{.id = 1, .label = QStringLiteral("p")}}),
                             currentProfileIdProvider.seed(std::optional<qint64>(1))});
        container.notifier(viewSizeProvider).setValue(QSizeF(width, 700));
        // Tools is at index 6 of the desktop list and missing from the mobile one, so the rows
        // cover both a page found in the bar and the fallback to index 0.
        container.notifier(currentPageLabelProvider).setValue(PageLabel::tools);
        const NavigationState state = container.read(navigationStateProvider);
        QCOMPARE(state.viewMode, mode);
        QCOMPARE(labelsOf(state.navigationItems), shown);
        QCOMPARE(labelsOf(container.read(moreToolsSelectorStateProvider).navigationItems), more);
        // tools is not a mobile destination: the bar marks the first one.
        QCOMPARE(state.currentIndex, mode == ViewMode::mobile ? 0 : int(shown.indexOf(PageLabel::tools)));
    }

    // Whatever follows the second dot is dropped, and a version with fewer parts comes back
    // unchanged.
    void versionKeepsTwoParts_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three") << "2.0.1" << "2.0";
        QTest::newRow("two") << "1.2" << "1.2";
        QTest::newRow("one") << "3" << "3";
        // The build suffix belongs to the third part and goes with it.
        QTest::newRow("build") << "1.2.3+45" << "1.2";
    }
    void versionKeepsTwoParts() {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        QCOMPARE(ToolsWatcher::shortVersion(version), shown);
    }

    void errorReport() {
        QCOMPARE(InitErrorReport::report(QStringLiteral("boom"), QStringLiteral("#0 main\n#1 start")),
                 QStringLiteral("=== ERROR ===\nboom\n\n=== STACK TRACE ===\n#0 main\n#1 start"));
        // An empty stack trace leaves the report ending in the heading's line break.
        QCOMPARE(InitErrorReport::report(QStringLiteral("boom"), QString()),
                 QStringLiteral("=== ERROR ===\nboom\n\n=== STACK TRACE ===\n"));
        // An invalid variant yields empty text; QString comparison treats null and empty strings
        // as equal, so either passes.
        QCOMPARE(InitErrorReport::textOf(QVariant()), QString());
        QCOMPARE(InitErrorReport::textOf(QVariant(42)), QStringLiteral("42"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(NavigationTest)
#include "navigation_test.moc"
