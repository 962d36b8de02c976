// Renders the override editors' selection sheet and nested editing sheet in light and dark at the
// mobile and desktop widths into PNG files under the build folder; fails when QML logs any warning.

#include "../screenshot_support.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/custom_overwrite.h"
#include "ui/control_style.h"
#include "ui/overwrite_sheets.h"
#include "ui/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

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

int main(int argc, char **argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    Container container;
    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    GroupOpener opener;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/OverwriteSheetsShowcase.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The first window drawn takes the scheme late: one picture is drawn and dropped first.
    for (const QString &page : {QStringLiteral("warm-up"), QStringLiteral("selection"), QStringLiteral("nested")})
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                Theme::instance().setWindowWidth(width);
                QQuickWindow window;
                window.resize(width, 760);
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root)
                    return 1;
                root->setProperty("page", page == u"warm-up" ? QStringLiteral("selection") : page);
                root->setProperty("opener", QVariant::fromValue<QObject *>(&opener));
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, 760));
                window.show();
                screenshots::settle();
                QMetaObject::invokeMethod(root, "showcase");
                screenshots::settle(40);
                if (page == u"warm-up") {
                    delete root;
                    screenshots::settle();
                    continue;
                }
                const QString name = QStringLiteral("%1/overwrite-%2-%3-%4.png").arg(outDir, page, dark ? "dark" : "light").arg(width);
                if (!window.grabWindow().save(name)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                    return 1;
                }
                std::printf("%s\n", qPrintable(name));
                delete root;
                screenshots::settle();
            }
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

#include "overwrite_screenshots.moc"
