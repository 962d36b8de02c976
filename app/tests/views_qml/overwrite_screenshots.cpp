// Renders the override editors' selection sheet and nested editing sheet in light and dark at the
// mobile and desktop widths into PNG files under the build folder; fails when QML logs any warning.

#include "showcase_runner.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/custom_overwrite.h"
#include "ui/kit/control_style.h"
#include "ui/views/overwrite/overwrite_sheets.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_overwrite_screenshots {

// Opens the nested sheet on a proxy group, as an override editor does.
class GroupOpener : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void openGroup(QQuickItem *context, const QVariant &builder) {
        ProxyGroup group;
        group.name = QStringLiteral("Auto");
        group.type = GroupType::URLTest;
        showOverwriteNestedSheet(context, proxyGroupProvider, builder, {proxyGroupProvider.seed(group)}, 1,
                                 [](QQuickItem *, Container &) -> QCoro::Task<bool> { co_return true; });
    }
};

OSTREL_GROUPED_MAIN(views_overwrite_screenshots) {
    screenshots::chooseBackend();
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    Container container;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    GroupOpener opener;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/OverwriteSheetsShowcase.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    return screenshots::renderShowcases(
        component, QStringLiteral("overwrite"), {QStringLiteral("warm-up"), QStringLiteral("selection"), QStringLiteral("nested")},
        [&](QQuickItem *root, const QString &page) {
            root->setProperty("page", page == u"warm-up" ? QStringLiteral("selection") : page);
            root->setProperty("opener", QVariant::fromValue<QObject *>(&opener));
        },
        [](QQuickItem *root, const QString &) {
            QMetaObject::invokeMethod(root, "showcase");
            screenshots::settle(40);
        });
}

} // namespace views_overwrite_screenshots

#include "overwrite_screenshots.moc"
