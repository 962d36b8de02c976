// Renders the widget gallery in light and dark at the mobile and desktop widths into PNG files
// under the build folder, for a person to review; fails when QML logs any warning.

#include "common/clock.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickItemGrabResult>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {
int warnings = 0;
QtMessageHandler previous = nullptr;

// Counts warnings and everything more severe, then passes every message on to the earlier handler
// so that it is still printed.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++warnings;
    previous(type, context, message);
}

// Items made by views (the navigator's pages) are children of items, not of their QObject parents.
QObject *findByName(QQuickItem *item, const QString &name) {
    // Searches depth first and includes the starting item itself; the first match wins.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findByName(child, name))
            return found;
    return nullptr;
}

// Gives bindings, layouts and rendering real time to finish: 10 rounds sleep for at least 50 ms,
// 30 rounds for at least 150 ms. The fake clock does not move meanwhile.
void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}
} // namespace

int main(int argc, char **argv) {
    // Has to be set before the first window is created, since Qt Quick picks its renderer then.
    // The software backend needs no GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // The style must be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    previous = qInstallMessageHandler(handler);
    // Declared before the engine, so it is destroyed after it and outlives the QML objects that
    // may read the time.
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/widgets_qml/Gallery.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    for (bool dark : {false, true})
        for (int width : {500, 1000}) {
            // The theme is set before the gallery is created, so each of the four passes builds
            // its items with the right colours from the start.
            Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
            QQuickWindow window;
            window.resize(width, 800);
            // The object returned by create() belongs to the caller. Setting the parent item below
            // only places it in the scene, so it has to be deleted at the end of the pass.
            auto *root = qobject_cast<QQuickItem *>(component.create());
            if (!root)
                return 1;
            root->setParentItem(window.contentItem());
            root->setSize(QSizeF(width, 800));
            window.show();
            settle();
            // Runs the gallery's own showcase function once the first layout is done; the longer
            // wait lets what it changes appear before the grab.
            QMetaObject::invokeMethod(root, "showcase");
            settle(30);
            const QImage image = window.grabWindow();
            const QString name = QStringLiteral("%1/gallery-%2-%3.png").arg(outDir, dark ? "dark" : "light").arg(width);
            if (image.isNull() || !image.save(name)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                return 1;
            }
            std::printf("%s\n", qPrintable(name));
            // The lower part of the gallery, scrolled to its end.
            if (QObject *flickable = findByName(window.contentItem(), "galleryFlickable")) {
                // The largest scroll offset is the content height minus the visible height: 2000
                // and 800 give 1200. Content shorter than the view would give a negative value,
                // hence the clamp to 0.
                const double end = flickable->property("contentHeight").toDouble() - flickable->property("height").toDouble();
                flickable->setProperty("contentY", std::max(0.0, end));
                settle(30);
                const QString endName = QStringLiteral("%1/gallery-%2-%3-end.png").arg(outDir, dark ? "dark" : "light").arg(width);
                if (!window.grabWindow().save(endName)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(endName));
                    return 1;
                }
                std::printf("%s\n", qPrintable(endName));
            }
            // Done while the window still exists, so the items leave a live scene before the
            // window itself goes.
            delete root;
            settle();
        }
    // Checked only after all passes, so the pictures are written even when warnings make the run
    // fail.
    if (warnings > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", warnings);
        return 1;
    }
    return 0;
}
