#include "ui/kit/dialog_service.h"
#include "ui/kit/navigator.h"
#include "ui/kit/scope.h"
#include "ui/kit/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

class ThemeTest : public QObject {
    Q_OBJECT

    QQmlEngine engine;

private Q_SLOTS:
    // Attached types are found through the module's registration: import it once.
    void initTestCase() {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Ostrel.Widgets\nQtObject {}", QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    void viewModeTextScaleAndMotion() {
        Theme theme(nullptr);
        QSignalSpy modeChanges(&theme, &Theme::viewModeChanged);
        for (auto [width, mode] : {std::pair{500.0, ViewMode::mobile}, {600.0, ViewMode::mobile}, {600.5, ViewMode::laptop},
                                   {840.0, ViewMode::laptop}, {841.0, ViewMode::desktop}}) {
            theme.setWindowWidth(width);
            QCOMPARE(theme.viewMode(), mode);
        }
        QCOMPARE(modeChanges.count(), 5);

        QCOMPARE(theme.widgetHeight(0), 0.0);
        QCOMPARE(theme.widgetHeight(1), 80.0);
        QCOMPARE(theme.widgetHeight(2), 174.0);
        QCOMPARE(theme.bodyLarge().pixelSize(), 16);
        theme.setTextScale(2.0); // clamped to 1.4
        QCOMPARE(theme.textScale(), 1.4);
        QCOMPARE(theme.bodyLarge().pixelSize(), 22);
        QCOMPARE(theme.lineHeight(Theme::TypeRole::bodyLarge), 24 * 1.4);

        theme.setMotionScale(0);
        QCOMPARE(theme.duration(300), 0);
    }

    void schemeAndDerivedColours() {
        Theme theme(nullptr);
        QSignalSpy colourChanges(&theme, &Theme::colorsChanged);
        theme.setSeed(QColor(0x33, 0x66, 0xaa), true, static_cast<int>(DynamicSchemeVariant::tonalSpot), true);
        QCOMPARE(colourChanges.count(), 1);
        QVERIFY(theme.dark());
        QCOMPARE(theme.surface(), QColor(Qt::black)); // pure black
        const QColor derived = theme.darken3PrimaryContainer();
        QCOMPARE(derived, color::blendDarken(theme.primaryContainer(), 0.3, true));
        theme.setSeed(QColor(0x33, 0x66, 0xaa), false);
        QVERIFY(theme.darken3PrimaryContainer() != derived); // the cache goes with the scheme
    }

    // Values set on an item reach the items below it; outside any scope the defaults apply.
    void scopesResolveThroughParents() {
        QQuickItem root, middle, leaf, other;
        middle.setParentItem(&root);
        leaf.setParentItem(&middle);
        Scope *leafScope = Scope::of(&leaf);
        QCOMPARE(leafScope->sheetType(), Scope::None);
        QCOMPARE(leafScope->sheetTopPadding(), 10.0);
        QSignalSpy changes(leafScope, &Scope::changed);
        Scope::of(&root)->setSheetType(Scope::BottomSheet);
        QVERIFY(changes.count() > 0);
        QCOMPARE(leafScope->sheetType(), Scope::BottomSheet);
        QCOMPARE(leafScope->sheetTopPadding(), 68.0);
        Scope::of(&middle)->setSheetType(Scope::SideSheet); // the nearest wins
        QCOMPARE(leafScope->sheetType(), Scope::SideSheet);
        QCOMPARE(leafScope->pageActive(), true);
        leaf.setParentItem(&other);
        QCOMPARE(leafScope->sheetType(), Scope::None);
    }

    // A change reaches only the readers of that value below the item that changed it, and none
    // that a nearer provider shadows.
    void scopesNotifyPerValueAndSubtree() {
        QQuickItem root, left, right, leftLeaf, rightLeaf;
        left.setParentItem(&root);
        right.setParentItem(&root);
        leftLeaf.setParentItem(&left);
        rightLeaf.setParentItem(&right);
        Scope *l = Scope::of(&leftLeaf);
        Scope *r = Scope::of(&rightLeaf);
        QCOMPARE(l->sheetType(), Scope::None);
        QCOMPARE(r->sheetType(), Scope::None);
        QCOMPARE(l->bottomInset(), 0.0);
        QSignalSpy leftSheet(l, &Scope::sheetTypeChanged), rightSheet(r, &Scope::sheetTypeChanged),
            leftInset(l, &Scope::bottomInsetChanged);
        Scope::of(&left)->setSheetType(Scope::SideSheet);
        QCOMPARE(leftSheet.count(), 1);
        QCOMPARE(rightSheet.count(), 0); // another subtree
        QCOMPARE(leftInset.count(), 0);  // another value
        QCOMPARE(l->sheetType(), Scope::SideSheet);
        // The root's change is shadowed on the left by the nearer provider.
        Scope::of(&root)->setSheetType(Scope::BottomSheet);
        QCOMPARE(leftSheet.count(), 1);
        QCOMPARE(rightSheet.count(), 1);
        QCOMPARE(r->sheetType(), Scope::BottomSheet);
        // Moving a subtree tells its readers.
        leftLeaf.setParentItem(&right);
        QVERIFY(leftSheet.count() >= 2);
        QCOMPARE(l->sheetType(), Scope::BottomSheet);
    }

    // Scroll behaviour: the base one shows the bar on this desktop, the hidden one never; the bar
    // padding is inherited with it.
    void scrollBehaviourIsInherited() {
        QQuickItem root, list;
        list.setParentItem(&root);
        Scope *scope = Scope::of(&list);
        QCOMPARE(scope->scrollBehavior(), Scope::BaseScroll);
        QVERIFY(scope->showsScrollBar());
        Scope::of(&root)->setScrollBehavior(Scope::HiddenBarScroll);
        QVERIFY(!scope->showsScrollBar());
        Scope::of(&root)->setScrollBehavior(Scope::ShowBarScroll);
        Scope::of(&root)->setScrollBarTopPadding(68);
        QVERIFY(scope->showsScrollBar());
        QCOMPARE(scope->scrollBarTopPadding(), 68.0);
    }

    void routesFinishOnceAndWithoutHost() {
        RouteHandle handle(QStringLiteral("dialog"));
        QSignalSpy finished(&handle, &RouteHandle::finished);
        handle.finish(QVariant(true));
        handle.finish(QVariant(false));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(handle.result(), QVariant(true));
        // No root view yet: the route closes at once as dismissed, and its awaiter still completes.
        Navigator::instance().setHost(nullptr);
        RouteHandle *orphan = Navigator::instance().showDialog(QStringLiteral("message"));
        QVERIFY(orphan->done());
        QVERIFY(!orphan->result().isValid());
    }

    void onlyWebLinksOpen() {
        QVERIFY(DialogService::isOpenableUrl(QUrl(QStringLiteral("https://example.com/a"))));
        QVERIFY(DialogService::isOpenableUrl(QUrl(QStringLiteral("HTTP://example.com"))));
        QVERIFY(!DialogService::isOpenableUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
        QVERIFY(!DialogService::isOpenableUrl(QUrl(QStringLiteral("javascript:alert(1)"))));
        QVERIFY(!DialogService::isOpenableUrl(QUrl(QStringLiteral("https://"))));
        // A bare mail address opens the mail program; one that carries fields does not.
        QVERIFY(DialogService::isOpenableUrl(QUrl(QStringLiteral("mailto:support@kyv.invalid"))));
        QVERIFY(!DialogService::isOpenableUrl(QUrl(QStringLiteral("mailto:a@b.invalid?attach=/etc/passwd"))));
        QVERIFY(!DialogService::isOpenableUrl(QUrl(QStringLiteral("mailto:"))));
    }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
