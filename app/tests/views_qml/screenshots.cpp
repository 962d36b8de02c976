// Renders the editor (with a profile and with the find panel open), scripts and resources pages and
// the add-profile sheet in light and dark at the mobile and desktop widths into PNG files under the
// build folder, from a seeded home directory; fails when QML logs any warning.

#include "common/app_path.h"
#include "common/clock.h"
#include "common/profile_ops.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/database_cells.h"
#include "ui/theme.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {
// Decides the exit code at the end of main().
int warnings = 0;
// The handler that was active before ours. Messages are passed on to it, so they still get
// printed.
QtMessageHandler previous = nullptr;

// Everything except debug and info messages counts, so critical ones do as well.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++warnings;
    previous(type, context, message);
}

// Each round delivers pending events and then sleeps 5 ms, giving other threads time to post
// results for the next round. The default 10 rounds take at least 50 ms, 40 rounds at least 200
// ms.
void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}
} // namespace

int main(int argc, char **argv) {
    // Has to precede the first window, when Qt Quick chooses its renderer.
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    // Set before anything asks for a path, so the run works in the temporary home. The lambdas
    // refer to home by reference, which holds because it lives until main() returns.
    setDirectoryQueries({[&] { return home.filePath(QStringLiteral("home")); }, [&] { return home.filePath(QStringLiteral("tmp")); },
                         [&] { return home.filePath(QStringLiteral("cache")); },
                         [&] { return home.filePath(QStringLiteral("downloads")); }, [] { return QString(); }});
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    previous = qInstallMessageHandler(handler);
    // Never advanced, so time read through the application clock stands still; settle() sleeps in
    // real time and does not move it.
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    // The seeded home: two scripts and two of the four geo files.
    Container container;
    for (const QString &label : {QStringLiteral("Add ad rules"), QStringLiteral("Rename groups")})
        container.notifier(scriptsProvider).put(ScriptExt::save(Script::create(label), QStringLiteral("const main = (config) => config;")));
    // The files hold only zero bytes, 7 MiB and 2 MiB of them, which gives each a distinct size.
    for (const auto &[name, size] : {std::pair{"GEOIP.metadb", 7 * 1024 * 1024}, std::pair{"GEOSITE.dat", 2 * 1024 * 1024}}) {
        QFile file(QDir(appPath().homeDirPath()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(size, '\0'));
    }
    // Gives work started by the seeding time to finish before the engine is created.
    settle(30);

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    // Loaded once and instantiated anew for each image. Load errors are reported here, before the
    // loop.
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/Pages.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Five pages, two brightness modes and two widths give 20 images.
    for (const QString page : {QStringLiteral("editor"), QStringLiteral("find"), QStringLiteral("scripts"), QStringLiteral("resources"),
                               QStringLiteral("addProfile")})
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                QQuickWindow window;
                window.resize(width, 760);
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root)
                    return 1;
                // Set before the window is shown, so the first frame already belongs to the right
                // page.
                root->setProperty("page", page);
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, 760));
                window.show();
                settle();
                // Called by name, so Pages.qml must keep a function called showcase. It runs once
                // the page has settled, and the longer wait after it lets its effects reach the
                // image.
                QMetaObject::invokeMethod(root, "showcase");
                settle(40);
                // For example editor-light-500.png.
                const QString name = QStringLiteral("%1/%2-%3-%4.png").arg(outDir, page, dark ? "dark" : "light").arg(width);
                if (!window.grabWindow().save(name)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                    return 1;
                }
                std::printf("%s\n", qPrintable(name));
                // The window does not own the page, so it is deleted while the window still
                // exists. The rounds that follow let late messages arrive and be counted.
                delete root;
                settle();
            }
    if (warnings > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", warnings);
        return 1;
    }
    return 0;
}
