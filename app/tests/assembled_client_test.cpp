// The client assembled as it runs, inside this process: the real start-up (both phases), the real
// manager stack, the root view in an offscreen window, and the real settings file, database and
// desktop proxy tool (gsettings on a keyfile backend in a private home). Fakes stand only at the
// edges: the host's end of the "tray" and window channels, the proxy core's controller and the
// core's TUN rights. The journeys run in order on one client, as a user would go through them.
#include "client_process_support.h"
#include "console_capture.h"
#include "core_handler_fake.h"
#include "stepped_animation_driver.h"
#include "task_test_support.h"

#include "application/application.h"
#include "common/app_path.h"
#include "common/async.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "manager/system_dns.h"
#include "profile_and_network/profile_ops.h"
#include "providers/actions/profiles_action.h"
#include "providers/actions/setup_action.h"
#include "providers/actions/system_action.h"
#include "providers/container.h"
#include "providers/state/database_cells.h"
#include "providers/state/derived_cells.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/views/home/navigation.h"
#include "ui/kit/navigator.h"
#include "ui/kit/render.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>
#include <channel/method_channel.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>

#include <yaml-cpp/yaml.h>

using namespace std::chrono_literals;

namespace {

const QString gnome = QStringLiteral("org.gnome.system.proxy");
const QString gnomeHttp = QStringLiteral("org.gnome.system.proxy.http");

// The host's end of "tray": answers like the host and keeps the menu it was last shown.
struct TrayHost {
    MethodChannel channel{ChannelMessenger::process().host(), ChannelNames::tray};
    ChannelValue::List menu;
    bool shown = false;
    bool available = true;
    int hides = 0;

    TrayHost() {
        channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
            if (call.method == QLatin1String("show")) {
                if (const ChannelValue::List *items = call.arguments.asMap()->value("menu").asList())
                    menu = *items;
                shown = true;
                result.success(true);
            } else if (call.method == QLatin1String("hide")) {
                shown = false;
                ++hides;
                result.success(true);
            } else if (call.method == QLatin1String("isAvailable")) {
                result.success(available);
            } else {
                result.success(true);
            }
        });
    }
    ~TrayHost() { channel.setMethodCallHandler({}); }

    // The entry reached by the labels, a submenu's label first.
    const ChannelMap *entry(const QStringList &path) const {
        const ChannelValue::List *items = &menu;
        const ChannelMap *found = nullptr;
        for (const QString &label : path) {
            found = nullptr;
            for (const ChannelValue &item : *items) {
                if (item.asMap()->value("label").asString() == label) {
                    found = item.asMap();
                    break;
                }
            }
            if (!found)
                return nullptr;
            if (const ChannelValue::List *children = found->value("items").asList())
                items = children;
        }
        return found;
    }
    bool has(const QStringList &path) const { return entry(path) != nullptr; }
    // The top level's labels, for failure messages.
    QString labels() const {
        QStringList out;
        for (const ChannelValue &item : menu)
            out << item.asMap()->value("label").asString().value_or(QString());
        return out.join(QLatin1Char('|'));
    }
    bool checked(const QStringList &path) const {
        const ChannelMap *e = entry(path);
        return e && e->value("checked").asBool().value_or(false);
    }
    // Chooses the entry, as a click in the tray's menu does.
    bool choose(const QStringList &path) {
        const ChannelMap *e = entry(path);
        if (!e)
            return false;
        channel.invokeMethod("onMenuItemSelected", ChannelMap{{"id", *e->value("id").asInt()}});
        return true;
    }
    void press() { channel.invokeMethod("onIconActivated"); }
};

// The core as the client sees it: a selector and a url-test group whose member the core picks.
struct Core : FakeCoreHandler {
    QList<Group> groups;
    int shutdowns = 0;

    Core() {
        auto make = [](const QString &name, GroupType type, const QString &now) {
            Group g;
            g.name = name;
            g.type = type;
            g.now = now;
            for (const QString &member : {QStringLiteral("Up"), QStringLiteral("DIRECT")}) {
                Proxy proxy;
                proxy.name = member;
                g.all.append(proxy);
            }
            return g;
        };
        groups = {make("Pick", GroupType::Selector, "Up"), make("Auto", GroupType::URLTest, "DIRECT")};
    }
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString>, QString) override {
        calls << QStringLiteral("getProxiesGroups");
        // A copy: GCC 12 moves from a member named in co_return.
        QList<Group> answer = groups;
        co_return answer;
    }
    QCoro::Task<QString> changeProxy(ChangeProxyParams params) override {
        calls << QStringLiteral("changeProxy %1 %2").arg(params.groupName, params.proxyName);
        for (Group &g : groups)
            if (g.name == params.groupName)
                g.now = params.proxyName;
        co_return QString();
    }
    // Reads the profile's file as the core does: one that is not YAML fails with the parser's text.
    QCoro::Task<Json> getConfig(qint64 profileId) override {
        QFile file(appPath().getProfilePath(profileId));
        if (file.open(QIODevice::ReadOnly)) {
            try {
                YAML::Load(file.readAll().toStdString());
            } catch (const YAML::Exception &e) {
                throw AppException(QString::fromStdString(e.what()));
            }
        }
        QCoro::Task<Json> reading = FakeCoreHandler::getConfig(profileId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<> shutdown() override {
        ++shutdowns;
        co_return;
    }
    QCoro::Task<qint64> getMemory() override { co_return 0; }
    QCoro::Task<QList<TrackerInfo>> getConnections() override { co_return {}; }
};

// The core may run TUN mode: no administrator prompt.
struct Rights : CorePrivileges {
    QCoro::Task<bool> checkIsAdmin() override { co_return true; }
    QCoro::Task<AuthorizeCode> authorizeCore() override { co_return AuthorizeCode::none; }
};

QString gsettingsPath() { return QStandardPaths::findExecutable(QStringLiteral("gsettings")); }

QString gsettings(const QStringList &arguments) {
    QProcess process;
    process.start(gsettingsPath(), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
QString desktop(const QString &schema, const QString &key) { return gsettings({QStringLiteral("get"), schema, key}); }
void setDesktop(const QString &schema, const QString &key, const QString &value) {
    gsettings({QStringLiteral("set"), schema, key, value});
}

QStringList qmlWarnings(const ConsoleCapture &console) { return console.lines.filter(QStringLiteral("QML: ")); }

// The items of the visual tree below item whose object name starts with prefix.
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &prefix) {
    QList<QQuickItem *> found;
    if (!item)
        return found;
    if (item->objectName().startsWith(prefix))
        found << item;
    for (QQuickItem *child : item->childItems())
        found << itemsNamed(child, prefix);
    return found;
}

} // namespace

class AssembledClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TrayHost> _tray;
    std::unique_ptr<Core> _core;
    Rights _rights;
    std::unique_ptr<QQuickWindow> _window;
    std::unique_ptr<Application> _application;
    std::unique_ptr<ConsoleCapture> _console;
    int _ipChecks = 0;

    Container &container() { return globalState().container(); }
    QQuickItem *root() { return _application->rootItem(); }

private Q_SLOTS:
    void initTestCase() {
        if (gsettingsPath().isEmpty())
            QSKIP("gsettings is not installed (scripts/setup installs it)");
        QVERIFY(_home.isValid());
        // A user with the disclaimer accepted, one local profile, and a proxy of their own with
        // credentials in the desktop settings. The network-detection widget is shown; its public-IP
        // lookups are answered inside this process.
        Config config;
        config.appSettingProps.disclaimerAccepted = true;
        config.appSettingProps.autoCheckUpdate = false;
        config.appSettingProps.dashboardWidgets = {DashboardWidget::networkSpeed, DashboardWidget::networkDetection,
                                                   DashboardWidget::systemProxyButton};
        config.networkProps.autoSetSystemDns = false;
        config.networkProps.systemProxy = false; // the journeys switch it on from the tray
        config.currentProfileId = 1;
        QVERIFY(clientprocess::prepareHome(_home.path(), config));
        QVERIFY(clientprocess::storeLocalProfile(1, QStringLiteral("Local")));
        qputenv("GSETTINGS_BACKEND", "keyfile");
        setDesktop(gnome, "mode", "'manual'");
        if (desktop(gnome, "mode") != QLatin1String("'manual'"))
            QSKIP("the org.gnome.system.proxy schema is not installed");
        setDesktop(gnome, "ignore-hosts", "['corp.example']");
        setDesktop(gnomeHttp, "host", "'proxy.corp'");
        setDesktop(gnomeHttp, "port", "3128");
        setDesktop(gnomeHttp, "use-authentication", "true");
        setDesktop(gnomeHttp, "authentication-user", "'alice'");

        // Override scripts that run away are stopped soon.
        qputenv("OSTREL_SCRIPT_TIME_LIMIT_MS", "300");
        _console = std::make_unique<ConsoleCapture>();
        // The public-IP lookups stay on this machine: each answers at once that it found nothing.
        setIpChecker([this](CancelToken) -> QCoro::Task<Result<IpInfo>> {
            ++_ipChecks;
            co_return Result<IpInfo>::error(QStringLiteral("offline"));
        });
        _tray = std::make_unique<TrayHost>();
        _core = std::make_unique<Core>();
        _window = std::make_unique<QQuickWindow>();
        _application = std::make_unique<Application>(_window.get(), &ChannelMessenger::process().app());
        _application->initNative = []() -> QCoro::Task<> { co_return; };
        _application->readOsVersion = [] { return 12; };
        _application->coreHandler = [this] { return static_cast<CoreHandler *>(_core.get()); };
        _application->adjustServices = [](StartupServices services) {
            services.updateAutoLaunch = {}; // no desktop login items here
            return services;
        };
        QSignalSpy attached(_application.get(), &Application::attached);
        _application->start();
        QVERIFY(attached.wait(30000));
        QVERIFY2(globalState().attached(), qPrintable(_console->lines.join('\n')));
        container().notifier(setupActionProvider).setPrivileges(&_rights);
        QTRY_VERIFY(_window->isVisible());
        QTRY_VERIFY(!container().read(groupsProvider).isEmpty());
    }

    void cleanupTestCase() {
        if (qEnvironmentVariableIsSet("DUMP_CONSOLE") && _console)
            for (const QString &line : _console->lines)
                fprintf(stderr, "%s\n", qPrintable(line));
        // The last journey quit the client; what is left goes with the test process.
        _application.reset();
        _window.reset();
        setSystemExitServices({});
        setIpChecker({});
    }

    // Every change reaches the tray's menu: its own choices, and the core's pick in a group.
    void trayMenuFollowsTheState() {
        TrayHost &tray = *_tray;
        QTRY_VERIFY(tray.shown);
        QVERIFY(tray.has({"Start"}));
        QVERIFY(!tray.has({"System proxy"})); // only while running
        // The url-test group shows the member the core picked; nothing was chosen for it.
        QTRY_VERIFY(tray.checked({"Auto", "DIRECT"}));
        QVERIFY(tray.checked({"Pick", "Up"}));

        QVERIFY(tray.choose({"Start"}));
        QTRY_VERIFY(tray.has({"Stop"}));
        QVERIFY(container().read(isStartProvider));
        QVERIFY(tray.has({"TUN"}) && tray.has({"System proxy"}));

        // A proxy pick: the menu shows it at once; the core hears of it after the debounce.
        QVERIFY(tray.choose({"Pick", "DIRECT"}));
        QTRY_VERIFY(tray.checked({"Pick", "DIRECT"}));
        QVERIFY(!tray.checked({"Pick", "Up"}));
        QTRY_VERIFY(_core->calls.contains("changeProxy Pick DIRECT"));

        QVERIFY(tray.choose({"Global"}));
        QTRY_VERIFY(tray.checked({"Global"}));
        QVERIFY(!tray.checked({"Rule"}));
        QVERIFY(tray.choose({"Rule"}));
        QTRY_VERIFY(tray.checked({"Rule"}));

        QVERIFY(tray.choose({"TUN"}));
        QTRY_VERIFY(tray.checked({"TUN"}));
        QVERIFY(container().read(patchDravoConfigProvider).tun.enable);
        QVERIFY(tray.choose({"TUN"}));
        QTRY_VERIFY(!tray.checked({"TUN"}));

        // The system proxy: the desktop points at the mixed port, the user's credentials are off.
        QVERIFY(tray.choose({"System proxy"}));
        QTRY_VERIFY(tray.checked({"System proxy"}));
        const QString port = QString::number(container().read(patchDravoConfigProvider).mixedPort);
        QTRY_COMPARE(desktop(gnomeHttp, "port"), port);
        QTRY_COMPARE(desktop(gnome, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'127.0.0.1'"));
        QTRY_COMPARE(desktop(gnomeHttp, "use-authentication"), QStringLiteral("false"));
        QVERIFY(tray.choose({"System proxy"}));
        QTRY_VERIFY(!tray.checked({"System proxy"}));
        QTRY_COMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
        QTRY_COMPARE(desktop(gnomeHttp, "authentication-user"), QStringLiteral("'alice'"));

        // A language switch rebuilds the menu's texts.
        container().notifier(appSettingProvider).update([](AppSettingProps a) {
            a.locale = QStringLiteral("ja");
            return a;
        });
        QTRY_VERIFY2(tray.has({AppLocalizations::instance().stop()}), qPrintable(tray.labels()));
        QVERIFY(!tray.has({"Stop"}));
        container().notifier(appSettingProvider).update([](AppSettingProps a) {
            a.locale = QStringLiteral("en");
            return a;
        });
        QTRY_VERIFY(tray.has({"Stop"}));
    }

    // A choice in the tray while the window is on screen never stops its frames.
    void trayChoiceLeavesAVisibleWindowDrawing() {
        FakeClock clock;
        setAppClock(&clock);
        struct Restore {
            ~Restore() { setAppClock(nullptr); }
        } restore;
        QVERIFY(_window->isVisible());
        QVERIFY(_tray->choose({"Speed statistics"}));
        QTRY_VERIFY(_tray->checked({"Speed statistics"}));
        clock.advance(6s);
        QVERIFY(!render().paused());
        QSignalSpy frames(_window.get(), &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(frames.wait(5000));
        // Hidden, it stops drawing a while later; shown again, it draws at once.
        runTask(globalState().windowPort().hide());
        clock.advance(6s);
        QVERIFY(render().paused());
        runTask(globalState().windowPort().show());
        QVERIFY(!render().paused());
    }

    // Ctrl+W saves and hides; with no tray to bring the window back, it only minimises.
    void closeShortcutSavesAndHides() {
        auto pressCtrlW = [this] {
            _window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(_window.get()));
            QTest::keyClick(_window.get(), Qt::Key_W, Qt::ControlModifier);
        };
        _tray->available = false;
        pressCtrlW();
        QTRY_VERIFY(_window->windowStates() & Qt::WindowMinimized);
        QVERIFY(_window->isVisible());
        runTask(globalState().windowPort().show());
        QTRY_VERIFY(!(_window->windowStates() & Qt::WindowMinimized));

        _tray->available = true;
        container().notifier(appSettingProvider).update([](AppSettingProps a) {
            a.showLabel = !a.showLabel;
            return a;
        });
        const bool showLabel = container().read(appSettingProvider).showLabel;
        pressCtrlW();
        QTRY_VERIFY(!_window->isVisible());
        const std::optional<Json> stored = preferences().getConfigMapNow();
        QVERIFY(stored);
        QCOMPARE(Config::fromJson(*stored).appSettingProps.showLabel, showLabel);
    }

    // Back in the foreground (here from the tray), the client checks its public address again.
    void returnToTheForegroundChecksTheAddress() {
        QVERIFY(!_window->isVisible());
        // The last check found nothing and is over: a return to the front asks again.
        QTRY_VERIFY_WITH_TIMEOUT(!container().read(networkDetectionProvider).isLoading, 10000);
        const int checks = container().read(checkIpNumProvider);
        const int lookups = _ipChecks;
        // The desktop reports the application in the background, then in front again (this
        // platform plugin reports no application state of its own).
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        _tray->press();
        QTRY_VERIFY(_window->isVisible());
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(container().read(checkIpNumProvider) > checks);
        QTRY_VERIFY(_ipChecks > lookups);
    }

    // Every page of the navigation table loads (a wrong address fails here), the destinations of
    // this view show theirs in the home shell, and every "More" destination of the tools page opens.
    void everyPageOfTheNavigationTableLoads() {
        const qsizetype warningsBefore = qmlWarnings(*_console).size();
        QQmlEngine *engine = qmlEngine(root());
        QVERIFY(engine);
        const Navigation::PageTable pages = Navigation::builtInPages();
        QCOMPARE(pages.size(), 9);
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            QQmlComponent page(engine, it.value());
            QVERIFY2(page.isReady(), qPrintable(enumName(it.key()) + QLatin1Char(' ') + page.errorString()));
            RouteHandle *route = Navigator::instance().push(QVariant::fromValue<QObject *>(&page));
            QVERIFY2(route && route->item(), qPrintable(enumName(it.key())));
            Navigator::instance().popToFirst();
        }
        QStringList shown;
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            const QString name = QStringLiteral("page_") + enumName(it.key());
            container().notifier(currentPageLabelProvider).setValue(it.key());
            const QList<QQuickItem *> slots = itemsNamed(root(), name);
            auto shownHere = [&] { return slots.first()->property("slot").toInt() >= 0 && slots.first()->property("current").toBool(); };
            if (slots.isEmpty() || !QTest::qWaitFor(shownHere, 500))
                continue; // not a destination of this view
            QTRY_VERIFY2([&] {
                auto *stack = slots.first()->property("stack").value<QQuickItem *>();
                return stack && stack->property("currentItem").value<QQuickItem *>();
            }(), qPrintable(name));
            shown << enumName(it.key());
        }
        for (const char *label : {"dashboard", "proxies", "profiles", "tools"})
            QVERIFY2(shown.contains(QLatin1String(label)), qPrintable(shown.join(' ')));

        container().notifier(currentPageLabelProvider).setValue(PageLabel::tools);
        QList<QQuickItem *> more;
        QTRY_VERIFY(!(more = itemsNamed(root(), QStringLiteral("more_"))).isEmpty());
        for (QQuickItem *item : more) {
            const int depth = Navigator::instance().depth();
            QVERIFY(QMetaObject::invokeMethod(item, "activate"));
            QTRY_COMPARE(Navigator::instance().depth(), depth + 1);
            RouteHandle *route = Navigator::instance().top();
            QVERIFY2(route && route->item(), qPrintable(item->objectName()));
            Navigator::instance().popToFirst();
            QTRY_COMPARE(Navigator::instance().depth(), 0);
        }
        container().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
        const QStringList warnings = qmlWarnings(*_console).mid(warningsBefore);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // The status cards start below the top bar, lower in the mobile view.
    void statusCardsFollowTheOverlayOffset() {
        const QList<QQuickItem *> columns = itemsNamed(root(), QStringLiteral("statusColumn"));
        QCOMPARE(columns.size(), 1);
        QQuickItem *cards = columns.first();
        const QSizeF size = container().read(viewSizeProvider);
        container().notifier(viewSizeProvider).setValue(QSizeF(1200, 800));
        QTRY_COMPARE(cards->y(), 56.0 + 8);
        container().notifier(viewSizeProvider).setValue(QSizeF(400, 800));
        QTRY_COMPARE(cards->y(), 56.0 + 28 + 8);
        container().notifier(viewSizeProvider).setValue(size);
    }

    // A page opened from a row in a sheet opens above the sheet: the dashboard's system proxy
    // card opens its sheet, whose "Bypass domains" row opens the list page (a forced page in the
    // desktop view, the container transform in the mobile one). The page is on top and takes the
    // presses (its add button opens the add dialog); back returns to the sheet as it was.
    void aPageOpenedFromASheetOpensAboveIt_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1000;
        QTest::newRow("mobile") << 500;
    }
    void aPageOpenedFromASheetOpensAboveIt() {
        QFETCH(int, width);
        Navigator &navigator = Navigator::instance();
        QCOMPARE(navigator.depth(), 0);
        const QSize size = _window->size();
        struct Restore {
            QQuickWindow *window;
            QSize size;
            ~Restore() {
                Navigator::instance().popToFirst();
                window->resize(size);
            }
        } restore{_window.get(), size};
        _window->resize(width, 760);
        container().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
        QQuickItem *scene = _window->contentItem();
        auto shownItem = [](QQuickItem *in, const QString &name) -> QQuickItem * {
            for (QQuickItem *item : itemsNamed(in, name))
                if (item->objectName() == name && item->isVisible() && item->width() > 0)
                    return item;
            return nullptr;
        };
        auto press = [this](QQuickItem *item, qreal fx = 0.5) {
            const QPointF at = item->mapToScene(QPointF(item->width() * fx, item->height() / 2));
            QTest::mouseClick(_window.get(), Qt::LeftButton, {}, at.toPoint());
        };
        // Sheets and pages settle when their transitions end: the place of an item stops moving
        // (the client draws frames at its own pace here: a transition may take seconds).
        auto settled = [](QQuickItem *item) {
            const QPointF before = item->mapToScene(QPointF());
            QTest::qWait(20);
            return item->mapToScene(QPointF()) == before && item->opacity() == 1;
        };

        // The view takes the new width first (the layout follows the view size).
        QTRY_COMPARE(container().read(viewSizeProvider).width(), qreal(width));
        auto inside = [&](QQuickItem *item) {
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            return QRectF(0, 0, scene->width(), scene->height()).contains(rect);
        };
        // What the journeys before closed has left the overlay (a sheet runs its exit transition).
        QQuickItem *overlay = nullptr;
        for (QQuickItem *child : scene->childItems())
            if (child->inherits("QQuickOverlay"))
                overlay = child;
        QVERIFY(overlay);
        auto overlayClear = [overlay] {
            const QList<QQuickItem *> items = overlay->childItems();
            return std::none_of(items.cbegin(), items.cend(), [](QQuickItem *item) { return item->isVisible(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(overlayClear(), 10000);
        // Waits in real time (the client may draw slowly on a loaded machine).
        auto waitUntil = [](const std::function<bool()> &done) {
            const QDeadlineTimer deadline(30000);
            while (!done()) {
                if (deadline.hasExpired())
                    return false;
                QTest::qWait(20);
            }
            return true;
        };
        QQuickItem *card = nullptr;
        QVERIFY(waitUntil([&] { return (card = shownItem(scene, QStringLiteral("systemProxyButton"))) && inside(card) && settled(card); }));
        press(card, 0.25);
        QTRY_COMPARE(navigator.depth(), 1);
        RouteHandle *sheet = navigator.top();
        QCOMPARE(sheet->kind(), QStringLiteral("sheet"));
        QQuickItem *sheetContent = sheet->item();
        // The sheet is open once its transition has brought it all the way in.
        auto sheetOpen = [&] {
            QObject *drawer = sheet->root() ? sheet->root()->parent() : nullptr;
            return drawer && drawer->property("opened").toBool() && drawer->property("position").toDouble() == 1.0;
        };
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = shownItem(sheetContent, QStringLiteral("bypassDomainItem"))));
        QVERIFY(waitUntil([&] { return sheetOpen() && settled(row); }));
        const QPointF rowAt = row->mapToScene(QPointF());
        press(row);
        QTRY_COMPARE(navigator.depth(), 2);
        RouteHandle *page = navigator.top();
        QCOMPARE(page->kind(), QStringLiteral("page"));
        QCOMPARE(page->item()->objectName(), QStringLiteral("listInputPage"));
        QTRY_COMPARE(navigator.currentPage(), page->item());
        // The page is shown once it has come in (and grown out of the row in the mobile view).
        QQuickItem *add = nullptr;
        QTRY_VERIFY((add = shownItem(page->item(), QStringLiteral("addButton"))));
        QVERIFY(waitUntil([&] {
            return page->item()->opacity() == 1 && page->item()->x() == 0
                && itemsNamed(scene, QStringLiteral("containerSurface")).isEmpty() && settled(add);
        }));
        press(add);
        QTRY_COMPARE(navigator.depth(), 3);
        QCOMPARE(navigator.top()->kind(), QStringLiteral("dialog"));
        QVERIFY(!sheet->done());

        QTest::keyClick(_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.top(), page);
        // Back: the page's arrow in the desktop view, Escape in the mobile one.
        QQuickItem *back = shownItem(page->item(), QStringLiteral("backButton"));
        QVERIFY(back);
        if (width > 600)
            press(back);
        else
            QTest::keyClick(_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top(), sheet);
        QVERIFY(!sheet->done());
        QCOMPARE(sheet->item(), sheetContent);
        QTRY_COMPARE(shownItem(sheetContent, QStringLiteral("bypassDomainItem")), row);
        // The page's layer has gone (its exit transition over).
        QVERIFY(waitUntil([&] {
            return sheetOpen() && itemsNamed(scene, QStringLiteral("containerSurface")).isEmpty()
                && itemsNamed(scene, QStringLiteral("pageLayerStack")).isEmpty() && settled(row);
        }));
        QCOMPARE(row->mapToScene(QPointF()), rowAt);
        // The sheet takes presses again: its row opens the page once more.
        press(row);
        QTRY_COMPARE(navigator.depth(), 2);
    }

    // The bypass domains page over the system proxy's sheet, clicked at as it comes and goes: at
    // each moment of its opening the page's back arrow, the sheet's close button and the back
    // arrow again, 30 ms apart, with the animations' time stepped here. Once the page's route has
    // closed nothing opens from what is left of it (a dialog that the leaving page opened outlived
    // it and brought the client down when it closed); the sheet stays usable throughout.
    void clicksWhileAPageComesAndGoesOverItsSheet() {
        Navigator &navigator = Navigator::instance();
        QCOMPARE(navigator.depth(), 0);
        const qsizetype warningsBefore = qmlWarnings(*_console).size();
        const QSize size = _window->size();
        SteppedAnimationDriver animations;
        bool pageClosed = false;
        QStringList openedFromLeaving;
        struct Restore {
            QQuickWindow *window;
            QSize size;
            SteppedAnimationDriver &animations;
            ~Restore() {
                Navigator::instance().popToFirst();
                for (int i = 0; i < 30; ++i) {
                    animations.step(50);
                    QTest::qWait(0);
                }
                animations.uninstall();
                window->resize(size);
            }
        } restore{_window.get(), size, animations};
        // The watches below go before the routes are closed on the way out.
        QObject watching;
        _window->resize(1000, 700);
        container().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
        QTRY_COMPARE(container().read(viewSizeProvider).width(), 1000.0);
        animations.install();
        auto step = [&](int ms) {
            animations.step(ms);
            QTest::qWait(0);
        };
        auto settle = [&] {
            for (int i = 0; i < 30; ++i)
                step(50);
        };
        QQuickItem *scene = _window->contentItem();
        auto shownItem = [](QQuickItem *in, const QString &name) -> QQuickItem * {
            for (QQuickItem *item : itemsNamed(in, name))
                if (item->objectName() == name && item->isVisible() && item->width() > 0)
                    return item;
            return nullptr;
        };
        auto centre = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };
        auto click = [this](QPoint at) { QTest::mouseClick(_window.get(), Qt::LeftButton, {}, at); };

        settle();
        QQuickItem *card = shownItem(scene, QStringLiteral("systemProxyButton"));
        QVERIFY(card);
        const QPoint cardAt = card->mapToScene(QPointF(card->width() / 4, card->height() / 2)).toPoint();
        RouteHandle *sheet = nullptr;
        QPoint rowAt, closeAt, backAt;
        auto openSheet = [&] {
            click(cardAt);
            settle();
            QCOMPARE(navigator.depth(), 1);
            sheet = navigator.top();
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = shownItem(sheet->item(), QStringLiteral("bypassDomainItem"))));
            settle();
            rowAt = centre(row);
            QQuickItem *close = shownItem(sheet->item(), QStringLiteral("sheetCloseButton"));
            QVERIFY(close);
            closeAt = centre(close);
        };
        openSheet();
        if (QTest::currentTestFailed())
            return;
        // Once at a normal pace, which also tells where the page's back arrow is.
        click(rowAt);
        settle();
        QCOMPARE(navigator.depth(), 2);
        QQuickItem *back = shownItem(navigator.top()->item(), QStringLiteral("backButton"));
        QVERIFY(back);
        backAt = centre(back);
        click(backAt);
        settle();
        QCOMPARE(navigator.depth(), 1);

        connect(&navigator, &Navigator::routesChanged, &watching, [&] {
            if (pageClosed && navigator.top() && navigator.top()->kind() == QLatin1String("dialog"))
                openedFromLeaving << navigator.top()->kind();
        });
        for (int moment = 0; moment <= 360; moment += 40) {
            const QByteArray at = "at " + QByteArray::number(moment) + " ms";
            click(rowAt);
            QVERIFY2(navigator.depth() == 2, at.constData());
            pageClosed = false;
            connect(navigator.top(), &RouteHandle::finished, &watching, [&] { pageClosed = true; });
            step(moment);
            click(backAt);
            step(30);
            click(closeAt);
            step(30);
            click(backAt);
            settle();
            QVERIFY2(openedFromLeaving.isEmpty(), at.constData());
            // Back to the sheet, or the sheet opened again when the clicks closed it.
            while (navigator.depth() > 1 || (navigator.depth() == 1 && navigator.top() != sheet)) {
                navigator.back();
                settle();
            }
            if (navigator.depth() == 0)
                openSheet();
            if (QTest::currentTestFailed())
                return;
        }
        const QStringList warnings = qmlWarnings(*_console).mid(warningsBefore);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // Adding a profile from an address closes what is open over the home page (the add sheet)
    // and shows the profiles page.
    void addingAProfileReturnsToTheFirstRoute() {
        QQmlComponent page(qmlEngine(root()), Navigation::builtInPages().value(PageLabel::resources));
        RouteHandle *sheet = Navigator::instance().showSheet(QVariant::fromValue<QObject *>(&page));
        QVERIFY(sheet && sheet->item());
        QCOMPARE(Navigator::instance().depth(), 1);
        detached(container().notifier(profilesActionProvider).addProfileFormURL(QStringLiteral("http://127.0.0.1:9/none")));
        QCOMPARE(Navigator::instance().depth(), 0);
        QCOMPARE(container().read(currentPageLabelProvider), PageLabel::profiles);
        // The address answers nothing: the failure comes as a dialog, which the test closes.
        QTRY_COMPARE_WITH_TIMEOUT(Navigator::instance().depth(), 1, 15000);
        Navigator::instance().popToFirst();
        container().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
    }

    // A link that a later start handed to the host reaches the application on "app_links": each
    // is answered as taken (the later start hears it), and it asks whether to add the
    // subscription once, however often the link comes while the question is open. The address
    // shows its right-to-left override as a code, not as text drawn backwards.
    void handedOverLinkAsksOnceToAddTheSubscription() {
        Navigator &navigator = Navigator::instance();
        QCOMPARE(navigator.depth(), 0);
        const QString url = QStringLiteral("https://sub.example/") + QChar(0x202E) + QStringLiteral("lmy.kcatta");
        const QString link = QStringLiteral("kyv://install-config?url=") + QString::fromLatin1(QUrl::toPercentEncoding(url));
        MethodChannel links(ChannelMessenger::process().host(), ChannelNames::appLinks);
        int taken = 0;
        auto hand = [&](int count) {
            for (int i = 0; i < count; ++i)
                links.invokeMethod(AppLinks::method, ChannelMap{{AppLinks::linkKey, link}},
                                   [&taken](const MethodResponse &r) { taken += r.isSuccess() ? 1 : 0; });
        };
        hand(50);
        QTRY_COMPARE(taken, 50);
        QTRY_COMPARE(navigator.depth(), 1);
        RouteHandle *prompt = navigator.top();
        QCOMPARE(prompt->kind(), QStringLiteral("dialog"));
        QTRY_VERIFY(prompt->item());
        // The message dialog is the popup whose item holds the route's content.
        QObject *dialog = prompt->root();
        while (dialog && dialog->metaObject()->indexOfProperty("confirmText") < 0)
            dialog = dialog->parent();
        QVERIFY(dialog);
        const QString text = dialog->property("text").toString();
        QVERIFY2(text.contains(QStringLiteral("https://sub.example/%E2%80%AElmy.kcatta")), qPrintable(text));
        QVERIFY(!text.contains(QChar(0x202E)));
        QTest::qWait(50);
        QCOMPARE(navigator.depth(), 1);

        // Declined: nothing is added, and the same link asks again later.
        const qsizetype profiles = container().read(profilesProvider).size();
        navigator.close(prompt, false); // as its cancel button does
        QTRY_COMPARE(navigator.depth(), 0);
        hand(1);
        QTRY_COMPARE(navigator.depth(), 1);
        navigator.close(navigator.top(), false);
        QTRY_COMPARE(navigator.depth(), 0);
        QCOMPARE(container().read(profilesProvider).size(), profiles);
    }

    // A start whose set-up fails (a profile file that is not YAML, an override script that runs past
    // its time limit) ends not started: the tray offers Start again, the listeners are off, and the
    // desktop proxy is the user's own again, not a port nothing listens on.
    void startWhoseSetupFailsEndsNotStarted() {
        Navigator &navigator = Navigator::instance();
        Profiles &profiles = container().notifier(profilesProvider);
        const QString path = appPath().getProfilePath(1);
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray good = original.readAll();
        original.close();
        auto writeProfile = [&path](const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // Stopped, with the system proxy wanted.
        if (container().read(isStartProvider)) {
            QVERIFY(_tray->choose({"Stop"}));
            QTRY_VERIFY(!container().read(isStartProvider));
        }
        container().notifier(networkSettingProvider).update([](NetworkProps props) {
            props.systemProxy = true;
            return props;
        });
        QTRY_COMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));

        auto startFails = [&]() {
            const int stops = _core->count(QStringLiteral("stopListener"));
            const int starts = _core->count(QStringLiteral("startListener"));
            QTRY_VERIFY(_tray->has({"Start"}));
            QVERIFY(_tray->choose({"Start"}));
            QTRY_VERIFY(_core->count(QStringLiteral("startListener")) > starts);
            QTRY_VERIFY_WITH_TIMEOUT(_core->count(QStringLiteral("stopListener")) > stops, 10000);
            QTRY_VERIFY(!container().read(isStartProvider));
            QVERIFY(!container().read(runTimeProvider).has_value());
            QTRY_VERIFY(_tray->has({"Start"}));
            QTRY_COMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
            QCOMPARE(desktop(gnome, "mode"), QStringLiteral("'manual'"));
            QCOMPARE(desktop(gnomeHttp, "port"), QStringLiteral("3128"));
            QCOMPARE(desktop(gnomeHttp, "use-authentication"), QStringLiteral("true"));
            QCOMPARE(desktop(gnomeHttp, "authentication-user"), QStringLiteral("'alice'"));
            navigator.popToFirst(); // the error's dialog
        };

        writeProfile("proxies: [\n  - {name: a\nrules: ]\n");
        startFails();
        if (QTest::currentTestFailed())
            return;

        writeProfile(good);
        const Script endless{.id = 901, .label = QStringLiteral("endless")};
        ScriptExt::save(endless, QStringLiteral("function main(config) { while (true) {} }"));
        container().notifier(scriptsProvider).put(endless);
        profiles.updateProfile(1, [](const Profile &p) {
            return p.copyWith([](Profile &q) {
                q.overwriteType = OverwriteType::script;
                q.scriptId = 901;
            });
        });
        QTRY_VERIFY(container().read(currentProfileProvider)->scriptId == std::optional<qint64>(901));
        startFails();
        if (QTest::currentTestFailed())
            return;

        // Mended, the profile starts again; the system proxy goes back off for the next journey.
        profiles.updateProfile(1, [](const Profile &p) {
            return p.copyWith([](Profile &q) { q.overwriteType = OverwriteType::standard; });
        });
        QTRY_VERIFY(container().read(currentProfileProvider)->overwriteType == OverwriteType::standard);
        navigator.popToFirst();
        const int stops = _core->count(QStringLiteral("stopListener"));
        const int setups = _core->count(QStringLiteral("setupConfig"));
        // While the set-up runs nothing listens on the port yet: the card does not say "Connected",
        // its clock does not run and the desktop keeps the user's proxy.
        SharedFuture<void> setupHeld;
        _core->setupGate = setupHeld;
        container().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
        QQuickItem *status = nullptr;
        QTRY_VERIFY((status = itemsNamed(root(), QStringLiteral("statusText")).value(0)));
        QTRY_VERIFY(_tray->has({"Start"}));
        QVERIFY(_tray->choose({"Start"}));
        QTRY_VERIFY_WITH_TIMEOUT(_core->count(QStringLiteral("setupConfig")) > setups, 10000);
        QTest::qWait(300); // time for a desktop proxy update, were one under way
        QCOMPARE(status->property("text").toString(), QStringLiteral("Not connected"));
        QVERIFY(!container().read(runTimeProvider).has_value());
        QCOMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
        QCOMPARE(desktop(gnome, "mode"), QStringLiteral("'manual'"));
        _core->setupGate.reset();
        setupHeld.complete();
        QTRY_VERIFY(container().read(isStartProvider));
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("Connected"));
        QTRY_COMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'127.0.0.1'"));
        QVERIFY(container().read(isStartProvider));
        QCOMPARE(_core->count(QStringLiteral("stopListener")), stops);
        QTRY_VERIFY(_tray->has({"System proxy"}));
        QVERIFY(_tray->choose({"System proxy"}));
        QTRY_VERIFY(!container().read(networkSettingProvider).systemProxy);
        QTRY_COMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
        navigator.popToFirst();
    }

    // A quit that comes while the system proxy is still being switched on lets that finish and
    // then gives the user back their own settings, exactly.
    void quitInTheMiddleOfASystemProxyStartRestoresTheUsersSettings() {
        QVERIFY(container().read(isStartProvider));
        QCOMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
        _tray->choose({"System proxy"});
        QTRY_VERIFY(container().read(networkSettingProvider).systemProxy);
        // The host's quit request, right behind the switch.
        MethodChannel(ChannelMessenger::process().host(), ChannelNames::windowManager)
            .invokeMethod(WindowEvents::method, ChannelMap{{WindowEvents::eventNameKey, WindowEvents::shouldTerminate}});
        QTRY_VERIFY_WITH_TIMEOUT(_core->shutdowns > 0, 15000);
        QCOMPARE(desktop(gnome, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(desktop(gnome, "ignore-hosts"), QStringLiteral("['corp.example']"));
        QCOMPARE(desktop(gnomeHttp, "host"), QStringLiteral("'proxy.corp'"));
        QCOMPARE(desktop(gnomeHttp, "port"), QStringLiteral("3128"));
        QCOMPARE(desktop(gnomeHttp, "use-authentication"), QStringLiteral("true"));
        QCOMPARE(desktop(gnomeHttp, "authentication-user"), QStringLiteral("'alice'"));
        QVERIFY(!QFileInfo::exists(appPath().homeDirPath() + QStringLiteral("/system_proxy_record.json")));
        QVERIFY(_tray->hides > 0);
        QVERIFY(_console->contains(QStringLiteral("[APP] exit")));
    }
};

QTEST_MAIN(AssembledClientTest)
#include "assembled_client_test.moc"
