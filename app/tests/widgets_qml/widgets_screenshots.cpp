// Renders the widget gallery in light and dark at the mobile and desktop widths into PNG files
// under the build folder, for a person to review; fails when QML logs any warning.

#include "../screenshot_support.h"
#include "common/clock.h"
#include "ui/kit/control_style.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickItemGrabResult>
#include <QThread>
#include <QTimer>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace widgets_screenshots {

namespace {
using screenshots::findByName;
using screenshots::settle;

} // namespace

// Returns 1 at the first page that does not load, build or save. QML warnings are judged after the
// loops, so they do not stop the pictures from being written.
OSTREL_GROUPED_MAIN(widgets_screenshots) {
    // Qt Quick reads this when it sets up rendering, so it comes before the first window; the
    // software backend draws without a GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    // Counting starts before the engine exists, so warnings logged while a page loads count too.
    screenshots::countWarnings();
    // Declared before the engine and so destroyed after it: QML objects that read the time while
    // the engine goes down still find a clock.
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    // The foundation's gallery, then the page components on a taller page.
    const QList<std::pair<QString, int>> pages{{QStringLiteral("Gallery"), 800}, {QStringLiteral("Components"), 1400}};
    for (const auto &[page, height] : pages) {
        QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/widgets_qml/") + page + QStringLiteral(".qml")));
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        const QString prefix = page == QLatin1String("Gallery") ? QStringLiteral("gallery") : QStringLiteral("components");
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                // The theme is in place before the page is created, so its first bindings already
                // see these colours. Two themes at two widths give four fresh windows a page.
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                QQuickWindow window;
                window.resize(width, height);
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root)
                    return 1;
                // This sets the visual parent, without which the item is not drawn. It does not
                // pass ownership, hence the delete at the end of the round.
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, height));
                window.show();
                settle();
                QMetaObject::invokeMethod(root, "showcase");
                settle(30);
                const QImage image = window.grabWindow();
                // For example gallery-dark-500.png: the first call fills %1 to %3, the second puts
                // the width in %4.
                const QString name = QStringLiteral("%1/%2-%3-%4.png").arg(outDir, prefix, dark ? "dark" : "light").arg(width);
                if (image.isNull() || !image.save(name)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                    return 1;
                }
                std::printf("%s\n", qPrintable(name));
                // The lower part of the gallery, scrolled to its end.
                if (QObject *flickable = findByName(window.contentItem(), "galleryFlickable")) {
                    // The last scroll position is the content height less the visible height: 2000
                    // of content in a view of 800 gives 1200. Content of 600 would give -200,
                    // which the max below turns into 0.
                    const double end = flickable->property("contentHeight").toDouble() - flickable->property("height").toDouble();
                    flickable->setProperty("contentY", std::max(0.0, end));
                    settle(30);
                    const QString endName = QStringLiteral("%1/%2-%3-%4-end.png").arg(outDir, prefix, dark ? "dark" : "light").arg(width);
                    if (!window.grabWindow().save(endName)) {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(endName));
                        return 1;
                    }
                    std::printf("%s\n", qPrintable(endName));
                }
                delete root;
                settle();
            }
    }
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

} // namespace widgets_screenshots
