// Renders the home shell (mobile and desktop), the tools page and the start-up error screen in
// light and dark into PNG files under the build folder, for a person to review; fails when QML
// logs any warning.

#include "../screenshot_support.h"
#include "home_support.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QThread>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_home_screenshots {

using namespace home_test;

namespace {
using screenshots::settle;

// Each entry is rendered twice, so home_mobile gives home_mobile_light.png and
// home_mobile_dark.png; name also tells which shot gets the labelled rail.
struct Shot {
    QString name;
    QString page;   // a destination shown in the shell, or "" for the screen alone
    QByteArray qml; // the root of the shot
    int width;
    int height;
};
} // namespace

OSTREL_GROUPED_MAIN(views_home_screenshots) {
    // Qt Quick reads this when it sets up its scene graph, so it has to be set before the first
    // window exists; the software renderer needs no GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    screenshots::countWarnings();
    // Binds the navigation table, which the navigation cells read when they are built, so this
    // comes before any view is created.
    setUpHomeTest();

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, testContainer());
    // Used directly from C++. It changes the same static container the engine's views read, so a
    // value set here reaches the pages without going through QML.
    HomeProbe probe;
    // Marks start-up as finished and supplies two proxy groups, so the shell is drawn in its
    // running state.
    probe.setFlags(true, true);

    const QByteArray shell = "import QtQuick\nimport Ostrel.Widgets\nimport Ostrel.Views\n"
                             "NavigatorHost { initialPage: Component { HomePage {} } }\n";
    const QByteArray tools = "import QtQuick\nimport Ostrel.Widgets\nimport Ostrel.Views\n"
                             "NavigatorHost { initialPage: Component { ToolsView {} } }\n";
    // The doubled backslashes leave \n for QML to turn into line breaks: the stack trace shows as
    // three lines.
    const QByteArray error = "import QtQuick\nimport Ostrel.Views\n"
                             "InitErrorScreen { error: \"DatabaseException: unable to open database file (code 14)\"\n"
                             "  stackTrace: \"#0 Database::open (database.cpp:88)\\n#1 Bootstrap::init (bootstrap.cpp:41)\\n"
                             "#2 ostrelAppMain (app_entry.cpp:30)\" }\n";
    const QList<Shot> shots{
        {QStringLiteral("home_mobile"), QStringLiteral("profiles"), shell, 500, 800},
        {QStringLiteral("home_desktop"), QStringLiteral("profiles"), shell, 1000, 700},
        {QStringLiteral("home_desktop_tools"), QStringLiteral("tools"), shell, 1000, 700},
        {QStringLiteral("tools_mobile"), QString(), tools, 500, 800},
        {QStringLiteral("init_error"), QString(), error, 700, 700},
    };
    for (const Shot &shot : shots) {
        QQmlComponent component(&engine);
        // The source comes from the bytes, so no file of this name has to exist; the URL is the
        // base for relative names and the name shown in errors.
        component.setData(shot.qml, QUrl::fromLocalFile(QStringLiteral(HOME_TEST_PAGES_DIR "/") + shot.name + QStringLiteral(".qml")));
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        for (bool dark : {false, true}) {
            // Theme, sizes and page are set before create(), so the first bindings of the root
            // already see them.
            Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
            probe.setViewSize(shot.width, shot.height);
            Theme::instance().setWindowWidth(shot.width);
            // An empty page leaves the label as it was: tools_mobile and init_error run with
            // "tools" from the shot before them.
            if (!shot.page.isEmpty())
                probe.setPageLabel(shot.page);
            // The rail with its labels once, without them otherwise.
            probe.setSetting(QStringLiteral("showLabel"), shot.name == QLatin1String("home_desktop_tools"));
            QQuickWindow window;
            window.resize(shot.width, shot.height);
            auto *root = qobject_cast<QQuickItem *>(component.create());
            if (!root) {
                std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                return 1;
            }
            // This sets the visual parent only; the caller still owns the root, hence the delete
            // below.
            root->setParentItem(window.contentItem());
            root->setSize(QSizeF(shot.width, shot.height));
            window.show();
            settle();
            // The grab needs an item in a visible window and finishes later, during rendering; the
            // shared pointer keeps the result alive until then.
            const auto grab = root->grabToImage();
            if (!grab)
                return 1;
            bool saved = false;
            QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] {
                saved = grab->saveToFile(outDir + QLatin1Char('/') + shot.name + (dark ? QStringLiteral("_dark")
                                                                                        : QStringLiteral("_light"))
                                         + QStringLiteral(".png"));
            });
            // Runs the event loop until the image is written, for at most 200 rounds; a failed
            // write also ends here with saved still false.
            for (int i = 0; i < 200 && !saved; ++i)
                settle(1);
            delete root;
            if (!saved) {
                std::fprintf(stderr, "could not save %s\n", qPrintable(shot.name));
                return 1;
            }
        }
    }
    // Checked after the last shot, so the pictures are there to look at even when warnings fail
    // the run.
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warnings\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

} // namespace views_home_screenshots
