// Renders the editor (with a profile and with the find panel open), scripts, resources and profiles
// pages (the profiles also with the sort sheet open), the add-profile sheet, a message dialog, the
// rule rows and the rule dialog (adding, and editing with a refused submit) in
// light and dark at the mobile and desktop widths into PNG files under the build folder, from a
// seeded home directory; fails when QML logs any warning.

#include "../screenshot_support.h"
#include "common/app_path.h"
#include "common/clock.h"
#include "profile_and_network/profile_ops.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/database_cells.h"
#include "providers/state/settings.h"
#include "ui/kit/icon_cache.h"
#include "database/database.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_screenshots {

namespace {
using screenshots::settle;

QByteArray flagPicture(QColor top, QColor bottom) {
    QImage image(48, 32, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 48, 16, top);
    painter.fillRect(0, 16, 48, 16, bottom);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template <typename T>
QCoro::Task<void> settleTask(QCoro::Task<T> task, bool *done) {
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
    }
    *done = true;
}

// Runs the task to its end on the event loop.
template <typename T>
void finish(QCoro::Task<T> &&task) {
    bool done = false;
    auto running = settleTask(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The icon history (newest first) with the pictures of its addresses in the icon cache, as if
// downloaded before; no request leaves the process.
void seedIconHistory(FakeClock &clock) {
    const QByteArray hk = flagPicture(QColor(0xDE, 0x29, 0x10), Qt::white);
    const QList<std::pair<QString, QByteArray>> icons{
        {QStringLiteral("https://icons.example/flags/hk.png"), hk},
        {QStringLiteral("https://icons.example/flags/hk.png?size=64"), hk},
        {QStringLiteral("https://icons.example/flags/hk.png?style=round&a-rather-long-query=that-does-not-fit-in-one-row-of-the-list"),
         flagPicture(Qt::white, QColor(0xDE, 0x29, 0x10))},
        {QStringLiteral("https://icons.example/streaming.svg"),
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\"><path d=\"M4 5h16v11H4z\" fill=\"#5a6\"/>"
         "<path d=\"M10 8v5l4-2.5z\" fill=\"#fff\"/></svg>"},
    };
    for (const auto &[url, bytes] : icons) {
        IconFileCache seeded(appPath().homeDirPath() + QStringLiteral("/icon_cache"), clock,
                             [body = bytes](HttpRequest) -> QCoro::Task<HttpResponse> {
                                 HttpResponse response;
                                 response.body = body;
                                 co_return response;
                             });
        finish(seeded.download(url));
    }
    for (auto it = icons.crbegin(); it != icons.crend(); ++it) {
        finish(database().iconRecordsDao().put(it->first));
        clock.advance(std::chrono::seconds(1));
    }
}

} // namespace

OSTREL_GROUPED_MAIN(views_screenshots) {
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    setDirectoryQueries({[&] { return home.filePath(QStringLiteral("home")); }, [&] { return home.filePath(QStringLiteral("tmp")); },
                         [&] { return home.filePath(QStringLiteral("cache")); },
                         [&] { return home.filePath(QStringLiteral("downloads")); }, [] { return QString(); }});
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    // The seeded home: two scripts and two of the four geo files.
    Container container;
    for (const QString &label : {QStringLiteral("Add ad rules"), QStringLiteral("Rename groups")})
        container.notifier(scriptsProvider).put(ScriptExt::save(Script::create(label), QStringLiteral("const main = (config) => config;")));
    for (const auto &[name, size] : {std::pair{"GEOIP.metadb", 7 * 1024 * 1024}, std::pair{"GEOSITE.dat", 2 * 1024 * 1024}}) {
        QFile file(QDir(appPath().homeDirPath()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(size, '\0'));
    }
    // Four profiles: two subscriptions with figures (one current, one billing-managed), one
    // subscription without a total, and a local file.
    {
        const QDateTime now = clock.now();
        auto profile = [&](qint64 id, const QString &label, const QString &url, qint64 hoursAgo) {
            Profile p;
            p.id = id;
            p.label = label;
            p.url = url;
            p.lastUpdateDate = now.addSecs(-3600 * hoursAgo);
            return p;
        };
        Profile home = profile(11, QStringLiteral("Home subscription"), QStringLiteral("https://sub.example/home"), 3);
        home.subscriptionInfo = SubscriptionInfo{512LL << 20, 3LL << 30, 100LL << 30, 1798761600};
        Profile work = profile(12, QStringLiteral("Work"), QStringLiteral("https://sub.example/work"), 30);
        work.subscriptionInfo = SubscriptionInfo{0, 95LL << 30, 100LL << 30, 0};
        const Profile trial = profile(13, QStringLiteral("Trial with a rather long name that does not fit"),
                                      QStringLiteral("https://sub.example/trial"), 24 * 40);
        const Profile local = profile(14, QStringLiteral("Local file"), QString(), 0);
        container.notifier(profilesProvider).setAndReorder({home, work, trial, local});
        container.notifier(currentProfileIdProvider).setValue(11);
        container.notifier(appSettingProvider).update([](const AppSettingProps &a) {
            return a.copyWith([](AppSettingProps &n) { n.whmcsManagedProfileId = 12; });
        });
    }
    seedIconHistory(clock);
    settle(30);

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/Pages.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    for (const QString &page : {QStringLiteral("editor"), QStringLiteral("find"), QStringLiteral("scripts"), QStringLiteral("resources"),
                               QStringLiteral("profiles"), QStringLiteral("profiles-sort"), QStringLiteral("addProfile"), QStringLiteral("dialog"),
                               QStringLiteral("ruleRows"), QStringLiteral("ruleDialog"), QStringLiteral("ruleDialogEdit"),
                               QStringLiteral("overwrite-list"), QStringLiteral("overwrite-form"),
                               QStringLiteral("overwrite-icon")})
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                // The profiles page and the sheets follow the view mode of the width.
                Theme::instance().setWindowWidth(page.startsWith(u"profiles") || page.startsWith(u"rule") || page.startsWith(u"overwrite")
                                                         || page == u"addProfile" || page == u"dialog" ? width : 1000);
                QQuickWindow window;
                window.resize(width, 760);
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root)
                    return 1;
                root->setProperty("page", page);
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, 760));
                window.show();
                settle();
                QMetaObject::invokeMethod(root, "showcase");
                settle(40);
                const QString name = QStringLiteral("%1/%2-%3-%4.png").arg(outDir, page, dark ? "dark" : "light").arg(width);
                if (!window.grabWindow().save(name)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                    return 1;
                }
                std::printf("%s\n", qPrintable(name));
                delete root;
                settle();
            }
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

} // namespace views_screenshots
