// Renders the custom rules page, its rule sheet and the sheet's target chooser over a seeded
// custom profile (a real database, a core answering its configuration) in light and dark at the
// mobile and desktop widths into PNG files under the build folder; fails when QML logs any warning.

#include "../screenshot_support.h"
#include "custom_rules_world.h"

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "ui/control_style.h"
#include "ui/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char **argv) {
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

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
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
        // The first window drawn takes the scheme late: one picture is drawn and dropped first.
        for (const QString &page : {QStringLiteral("warm-up"), QStringLiteral("rules"), QStringLiteral("sheet"),
                                    QStringLiteral("targets")})
            for (bool dark : {false, true})
                for (int width : {500, 1000}) {
                    Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                    Theme::instance().setWindowWidth(width);
                    QQuickWindow window;
                    window.resize(width, 760);
                    auto *root = qobject_cast<QQuickItem *>(component.create());
                    if (!root)
                        return 1;
                    root->setProperty("page", page == u"warm-up" ? QStringLiteral("rules") : page);
                    root->setParentItem(window.contentItem());
                    root->setSize(QSizeF(width, 760));
                    window.show();
                    screenshots::settle();
                    QMetaObject::invokeMethod(root, "open");
                    screenshots::settle(60);
                    QMetaObject::invokeMethod(root, "showcase");
                    screenshots::settle(40);
                    QMetaObject::invokeMethod(root, "showcaseMore");
                    screenshots::settle(40);
                    if (page != u"warm-up") {
                        const QString name = QStringLiteral("%1/overwrite-crules-%2-%3-%4.png")
                                                 .arg(outDir, page, dark ? "dark" : "light")
                                                 .arg(width);
                        if (!window.grabWindow().save(name)) {
                            std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                            status = 1;
                        }
                        std::printf("%s\n", qPrintable(name));
                    }
                    delete root;
                    screenshots::settle();
                }
    }
    world.stop();
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", screenshots::warningCount());
        return 1;
    }
    return status;
}
