// Renders the custom rules page, its rule sheet and the sheet's target chooser over a seeded
// custom profile (a real database, a core answering its configuration) in light and dark at the
// mobile and desktop widths into PNG files under the build folder; fails when QML logs any warning.

#include "showcase_runner.h"
#include "custom_rules_world.h"

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_overwrite_crules_screenshots {

OSTREL_GROUPED_MAIN(views_overwrite_crules_screenshots) {
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    custom_rules_world::World world;
    world.start(40);
    world.setCustom({QStringLiteral("IP-CIDR,10.0.0.0/8,Gone,no-resolve"), QStringLiteral("DOMAIN-SUFFIX,example.com,Auto"),
                     QStringLiteral("GEOIP,CN,DIRECT"), QStringLiteral("RULE-SET,ads,REJECT"),
                     QStringLiteral("SUB-RULE,(AND,((NETWORK,tcp),(DST-PORT,443))),office"),
                     QStringLiteral("PROCESS-NAME,a-very-long-process-name-that-does-not-fit-in-the-row.exe,HK 01"),
                     QStringLiteral("MATCH,Auto")},
                    {{QStringLiteral("Auto"), GroupType::URLTest}, {QStringLiteral("Media"), GroupType::Selector}});

    int status = 0;
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        installStateContainer(engine, *world.container);
        QQmlComponent component(&engine,
                                QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/CustomRulesShowcase.qml")));
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        status = screenshots::renderShowcases(
            component, QStringLiteral("overwrite-crules"),
            {QStringLiteral("warm-up"), QStringLiteral("rules"), QStringLiteral("sheet"), QStringLiteral("targets")},
            [](QQuickItem *root, const QString &page) {
                root->setProperty("page", page == u"warm-up" ? QStringLiteral("rules") : page);
            },
            [](QQuickItem *root, const QString &) {
                QMetaObject::invokeMethod(root, "open");
                screenshots::settle(60);
                QMetaObject::invokeMethod(root, "showcase");
                screenshots::settle(40);
                QMetaObject::invokeMethod(root, "showcaseMore");
                screenshots::settle(40);
            });
    }
    world.stop();
    return status;
}

} // namespace views_overwrite_crules_screenshots
