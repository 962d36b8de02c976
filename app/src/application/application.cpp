/*
 * Brings the client up inside a window it does not own, and takes it down again in a fixed order.
 * Start-up is one coroutine: it wraps the window, fills the process-wide ports, awaits the native
 * bridge and Bootstrap::init, mounts the root view and queues a second phase, which awaits
 * Bootstrap::attach before it starts the periodic update and the link listener. An exception up to
 * the end of mountRoot() leads to the error screen, one out of Bootstrap::attach only to the log.
 * The small classes at the top get their effects as functions, which Application supplies.
 */
#include "application/application.h"
#include "ui/kit/control_style.h"

#include "application/manager_stack.h"
#include "application/quick_file_dialogs.h"
#include "profile_and_network/picker.h"
#include "common/async.h"
#include "common/common_print.h"
#include "common/deep_link_channel.h"
#include "common/errors.h"
#include "profile_and_network/http_client.h"
#include "common/link_manager.h"
#include "common/single_instance_lock.h"
#include "core/core_controller.h"
#include "l10n/app_localizations.h"
#include "manager/connectivity_manager.h"
#include "manager/permissions.h"
#include "manager/system.h"
#include "manager/system_dns.h"
#include "manager/system_proxy.h"
#include "manager/tray_manager.h"
#include "manager/window_manager.h"
#include "native_bridge/native_bridge.h"
#include "plugins/wifi_ssid_manager.h"
#include "providers/actions/system_action.h"
#include "providers/actions/theme_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/core_handler.h"
#include "providers/state/derived_cells.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "providers/state/settings_facade.h"
#include "ui/kit/dialog_service.h"
#include "ui/views/home/navigation.h"
#include "ui/kit/render.h"

#include <channel/channel_names.h>
#include <channel/method_channel.h>

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QTimer>

void registerAppLocalizationsForQml();

// ---- connectivity -------------------------------------------------------------------------

QString ConnectivityChangeHandler::kindsText(const QList<ConnectivityKind> &kinds) {
    // Indexed by the enum value below, so the order has to match the enumerators of
    // ConnectivityKind, and a new kind needs a name at its own position.
    static const char *const names[] = {"bluetooth", "wifi", "ethernet", "mobile", "none", "vpn", "satellite", "other"};
    QStringList parts;
    for (ConnectivityKind kind : kinds)
        parts << QStringLiteral("ConnectivityResult.") + QLatin1String(names[static_cast<int>(kind)]);
    // No kinds give "[]"; wifi and vpn give "[ConnectivityResult.wifi, ConnectivityResult.vpn]".
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Compares each report with the one before it. Reports of wifi, then wifi and vpn, then ethernet
// and vpn, then ethernet run the address check for the first and third only, since the VPN came
// with the second and went with the fourth.
void ConnectivityChangeHandler::handle(const QList<ConnectivityKind> &kinds) {
    commonPrint().log(QStringLiteral("connectivityChanged ") + kindsText(kinds), LogLevel::info);
    if (_hooks.resyncDns)
        _hooks.resyncDns();
    if (_hooks.updateLocalIp)
        _hooks.updateLocalIp();
    // A VPN coming or going changes the public address by itself; its own check follows elsewhere.
    const bool hasVpn = kinds.contains(ConnectivityKind::vpn);
    // The remembered state starts as false, so a first report that already has a VPN counts as a
    // change and skips the check.
    if (hasVpn == _hadVpn && _hooks.checkIp)
        _hooks.checkIp();
    // Stored after the comparison; set earlier, it would make every report look unchanged.
    _hadVpn = hasVpn;
}

// ---- periodic profile update --------------------------------------------------------------

ProfileAutoUpdateTimer::ProfileAutoUpdateTimer(Clock &clock, std::function<QCoro::Task<>()> update)
    : _clock(clock), _update(std::move(update)) {}

// Clears the shared flag as well as the timer, so an update still running when this object goes
// does not arm it again.
ProfileAutoUpdateTimer::~ProfileAutoUpdateTimer() { stop(); }

// Schedules a single run. The repetition comes from fire(), which calls this again when the update
// has ended, so a slow update delays the next one instead of overlapping it.
void ProfileAutoUpdateTimer::arm() {
    *_armed = true;
    _timer = _clock.schedule(interval, [this] { detached(fire(), QStringLiteral("autoUpdateProfiles")); });
}

// An update already under way is not interrupted: it runs to its end, finds the flag false and
// schedules nothing.
void ProfileAutoUpdateTimer::stop() {
    *_armed = false;
    _timer.cancel();
}

QCoro::Task<> ProfileAutoUpdateTimer::fire() {
    // Copied into the coroutine before the wait, because the timer object may be destroyed
    // meanwhile. The flag then still exists and reads false, and no member is touched.
    const std::shared_ptr<bool> armed = _armed;
    try {
        co_await _update();
    } catch (...) {
        // A failed update keeps the cycle going: the next run is scheduled first, then the
        // exception goes on to detached() in arm().
        if (*armed)
            arm();
        throw;
    }
    if (*armed)
        arm();
}

// ---- deep links ---------------------------------------------------------------------------

QString deepLinkMessage(const QString &tip, const QString &url) {
    // Splitting at an empty string would cut the tip between its characters, so an empty address
    // keeps the tip whole. With the address "X", "Add X now?" gives "Add " and " now?".
    const QStringList pieces = url.isEmpty() ? QStringList{tip} : tip.split(url);
    QString text = pieces.first() + url;
    // A single piece means that the tip did not contain the address; it was then already appended
    // to the tip by the line above.
    if (pieces.size() > 1)
        text += pieces.last();
    return text;
}

// Works on whole code points, not on UTF-16 units, and copies everything outside the four hidden
// categories unchanged. A line feed becomes "%0A" and the right-to-left override U+202E becomes
// "%E2%80%AE".
QString displayableAddress(const QString &url) {
    // Control and format characters (bidirectional controls, line and paragraph breaks, zero-width
    // characters) would change how the rest lays out, or hide in it: each is shown as its code.
    QString shown;
    shown.reserve(url.size());
    for (qsizetype i = 0; i < url.size(); ++i) {
        qsizetype length = 1;
        char32_t point = url.at(i).unicode();
        // A surrogate pair is joined first, since the category of either half says nothing about
        // the character. The bounds check keeps a lone high surrogate at the end from reading past
        // the string; it is handled as one unit.
        if (QChar::isHighSurrogate(point) && i + 1 < url.size() && url.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(url.at(i), url.at(i + 1));
            length = 2;
        }
        const QStringView piece = QStringView(url).mid(i, length);
        const QChar::Category category = QChar::category(point);
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
                         || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (hidden)
            shown += QString::fromLatin1(QUrl::toPercentEncoding(piece.toString()));
        else
            shown += piece;
        // The loop adds one itself, so this adds one more only for a pair.
        i += length - 1;
    }
    return shown;
}

// The address is taken by value because the coroutine goes on after the caller's string may be
// gone. It stays in the waiting set from before the window is shown until the question, and the
// add if there is one, has ended.
QCoro::Task<> DeepLinkPrompt::handle(QString url) {
    // The same address arriving again (a link clicked twice, a burst from one start) while its
    // question is on screen, or while the profile it names is being added, is not asked again.
    const std::shared_ptr<QSet<QString>> waiting = _waiting;
    // Shared ownership keeps the set alive for the guard below, even if the prompt is destroyed
    // while the question is open.
    if (waiting->contains(url)) {
        commonPrint().log(QStringLiteral("deep link already waiting for an answer"), LogLevel::info);
        co_return;
    }
    // Inserted before the first suspension, so a second call for the same address already finds
    // it.
    waiting->insert(url);
    // Takes the address out again however the coroutine ends: refusal, completed add or exception.
    // Without it a failed add would block that address for the rest of the run.
    struct Answered {
        std::shared_ptr<QSet<QString>> waiting;
        QString url;
        ~Answered() { waiting->remove(url); }
    } answered{waiting, url};
    // Brought up before the question, which would otherwise open in a window that may be hidden.
    if (_hooks.showWindow)
        _hooks.showWindow();
    const AppLocalizations &l10n = currentAppLocalizations();
    // The same escaped text goes into the tip and into the split, or the split would not find it.
    // The add below gets the original address.
    const QString shown = displayableAddress(url);
    const std::optional<bool> answer =
        co_await _hooks.confirm(l10n.addProfile(), deepLinkMessage(l10n.createProfileFromUrlTip(shown), shown));
    // A dialog closed without an answer gives an empty optional, which does not equal true and so
    // counts as a refusal.
    if (answer == true && _hooks.addProfile) {
        // Named first: a temporary inside a co_await that throws may be destroyed twice (GCC 12).
        QCoro::Task<> adding = _hooks.addProfile(url);
        co_await std::move(adding);
    }
}


// ---- failures -----------------------------------------------------------------------------

StartupFailure describeFailure(const std::exception_ptr &error) {
    // The exception is thrown again only to learn its type, so the pointer must hold one:
    // rethrowing a null pointer is undefined. AppException is tried first, so its own toString()
    // is used.
    StartupFailure failure;
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        failure.error = e.toString();
    } catch (const std::exception &e) {
        failure.error = QString::fromUtf8(e.what());
    } catch (...) {
        failure.error = QStringLiteral("unknown error");
    }
    failure.stack = errorStack(error);
    return failure;
}

namespace {

// Both texts go into one arg() call, so a "%2" inside the error text is not taken for the place of
// the stack.
void logException(const StartupFailure &failure) {
    commonPrint().log(QStringLiteral("exception: %1 stack: %2").arg(failure.error, failure.stack), LogLevel::warning);
}

// createRoot() runs a second time when the root view fails and the error screen follows; the flag
// keeps the types from being registered twice.
void registerQmlTypesOnce() {
    static bool done = false;
    if (std::exchange(done, true))
        return;
    registerStateBridgeTypes();
    registerSettingsFacade();
    registerAppLocalizationsForQml();
}

// Reads the current values on each call and keeps nothing, so a change of port, credentials or run
// state shows the next time the HTTP client asks.
HttpRouteState routeStateOf(Container &container) {
    const PatchDravoConfig patch = container.read(patchDravoConfigProvider);
    return HttpRouteState{
        .started = container.read(isStartProvider),
        .suspended = container.read(suspendProvider),
        .mixedPort = patch.mixedPort,
        .credentials = AuthenticationPropsExt::credentials(container.read(networkSettingProvider).authentication),
        .checkCertificate = container.read(appSettingProvider).checkCertificate,
    };
}

QCoro::Task<> defaultInitNative() { co_await NativeBridge::init(); }

// What the exit sequence releases: the process-wide DNS takeover and the system proxy switch.
SystemExitServices platformExitServices() {
    // Both entries look up their object when they are called, not when the struct is built.
    return SystemExitServices{
        .shutdownSystemDns = [] { return systemDnsCoordinator().shutdown(); },
        .stopSystemProxy = []() -> QCoro::Task<bool> {
            // No proxy object on this platform means there is nothing to switch off, which is
            // reported as success.
            SystemProxy *systemProxy = proxy();
            if (!systemProxy)
                co_return true;
            co_return co_await systemProxy->stopProxy();
        },
    };
}

} // namespace

// ---- the root -----------------------------------------------------------------------------

Application::Application(QQuickWindow *window, ChannelEndpoint *endpoint, QObject *parent)
    : QObject(parent), _window(window), _endpoint(endpoint) {
    // These defaults are only stored here. run() reads them later from the event loop, so a caller
    // can replace them between construction and the first turn of the loop.
    initNative = defaultInitNative;
    readOsVersion = [] { return System::instance().init(); };
    coreHandler = [] { return static_cast<CoreHandler *>(&coreController()); };
    // Links that later starts handed to the host join this process's own; they wait in the
    // channel until start-up subscribes.
    if (_endpoint) {
        // Each link is answered: the later start reports success only when it was taken. After a
        // failed start nothing would ever ask about it, so it is refused.
        MethodChannel(*_endpoint, ChannelNames::appLinks).setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
            // Arguments that are not a map, or hold no string under the key, end as an empty link.
            const ChannelMap *arguments = call.arguments.asMap();
            const QString link = arguments ? arguments->value(AppLinks::linkKey).asString().value_or(QString()) : QString();
            if (call.method != AppLinks::method) {
                result.notImplemented();
                return;
            }
            // run() sets this flag when start-up throws. Until then links are accepted, including
            // those that arrive while start-up is still under way.
            if (_startFailed) {
                result.error(QStringLiteral("start-failed"), QStringLiteral("the client could not start; its window tells why"));
                return;
            }
            // An empty link is still answered with success, but nothing is delivered for it.
            if (!link.isEmpty())
                deepLinkChannel().deliver(link);
            result.success();
        });
    }
    exitProcess = [](int code) { QCoreApplication::exit(code); };
}

// Covers an application destroyed without the quit signal; after that signal the call returns at
// once.
Application::~Application() { shutdown(); }

void Application::start() {
    // The entry function connects the closing of the database worker after start() returns. Qt
    // runs slots in connection order, so this teardown comes first.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Application::shutdown);
    // Queued so that the host gets control back before any start-up work begins. With this object
    // as context, the call is dropped if the application is destroyed first.
    QTimer::singleShot(0, this, [this] { detached(run(), QStringLiteral("start-up")); });
}

QCoro::Task<> Application::run() {
    // Carries the exception out of the handler, so the error screen is built after the handler has
    // ended.
    std::exception_ptr failure;
    try {
        if (_window) {
            // Each of the three objects holds on to the one made before it, so they are created in
            // this order; the members are declared in the same order and are destroyed in reverse.
            _windowOperations = std::make_unique<QuickWindowOperations>(_window);
            _windowService = std::make_unique<WindowService>(*_windowOperations, _window, _endpoint);
            _windowObject = std::make_unique<Window>(*_windowService, appClock());
            // Hidden, the window comes back through the tray; without one a hide minimises.
            _windowObject->canHide = [] { return Tray::instance().isAvailable(); };
            _windowObject->renderResume = [] { render().resume(); };
            _windowObject->renderPause = [] { render().pause(); };
            connect(_window, &QQuickWindow::sceneGraphError, this, [](QQuickWindow::SceneGraphError, const QString &message) {
                commonPrint().log(QStringLiteral("the window cannot draw: ") + message, LogLevel::error);
            });
            _frames = new QuickWindowFrames(_window);
            _frames->onPointer = [] { render().resume(); };
            render().setDispatcher(_frames.data());
            QQuickWindow *quick = _window;
            // Runs a callback once after the next drawn frame. A missing or hidden window draws
            // none, so there the callback goes to the next turn of the event loop instead of
            // waiting without end.
            setFrameCallbackScheduler([quick](std::function<void()> callback) {
                if (!quick || !quick->isVisible()) {
                    QTimer::singleShot(0, std::move(callback));
                    return;
                }
                // The connection is shared with its own slot, which needs it to disconnect itself
                // after one call.
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [connection, callback] {
                    // frameSwapped can be emitted on the render thread; the queued connection
                    // brings this slot to the thread of the window.
                    QObject::disconnect(*connection);
                    callback();
                }, Qt::QueuedConnection);
                // Asks for a frame, because a scene in which nothing changes would not draw one
                // and the callback would stay pending.
                quick->update();
            });
        }
        // The ports are filled before Bootstrap runs, since its services reach the dialogs and the
        // window through this global state.
        GlobalState &global = globalState();
        global.setDialogs(&DialogService::instance());
        if (_windowObject)
            global.setWindowPort(_windowObject.get());
        global.setTrayPort(&AppTray::instance());
        global.setNavigationPort(&Navigation::instance());
        setCoreHandler(coreHandler());
        global.setPrivilegesPort(&corePrivileges());
        // Files an earlier run left under other rights stay usable by the core and the client.
        coreController().setHomeDirAccessGranter(
            [](const QString &home) { detached(System::instance().grantHomeDirAccess(home), QStringLiteral("grantHomeDirAccess")); });
        setSystemExitServices(platformExitServices());
        permissions().setWifiSsidManager(&WifiSsidManager::instance());

        // Awaited before the OS version is read and before any service runs, so a failure here
        // leaves no Bootstrap and no container.
        co_await initNative();
        const int osVersion = readOsVersion();

        // The flag decides whether the services get show and hide functions; without a window they
        // stay empty and Bootstrap skips them.
        StartupServices services = StartupServices::platform(_windowObject != nullptr);
        if (Window *window = _windowObject.get()) {
            services.initWindow = [window](int, WindowProps props) -> QCoro::Task<> {
                window->init(props, [] { return singleInstanceLock().acquire(); });
                co_return;
            };
        }
        // Comes after the window step has been added, so a replacement can change that one too.
        if (adjustServices)
            services = adjustServices(std::move(services));
        _bootstrap = std::make_unique<Bootstrap>(std::move(services));
        // Null is not a failure: no exception is stored and neither root nor error screen is
        // mounted.
        Container *container = co_await _bootstrap->init(osVersion);
        if (!container)
            co_return; // another instance: the process is ending
        httpOverrides().setStateReader([container] { return routeStateOf(*container); });
        // A root view that does not load throws from here and takes the same path as every earlier
        // failure.
        mountRoot();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Set before the error screen is built, so links arriving from now on are refused.
        _startFailed = true;
        const StartupFailure described = describeFailure(failure);
        logException(described);
        mountInitError(described);
        // Nothing else runs now: closing the window or a quit request from the desktop (SIGTERM,
        // log-out) ends the process.
        if (_windowService) {
            // Added only on this path, since no manager stack is left running to react to these
            // two events.
            _windowService->addListener([this](WindowEvent event) {
                if (event != WindowEvent::close && event != WindowEvent::shouldTerminate)
                    return;
                commonPrint().log(QStringLiteral("exit after a failed start"), LogLevel::info);
                exitProcess(0);
            });
        }
        // When the failure came before the window object existed, the host's window is shown
        // directly, so the error can still be seen.
        if (_windowObject)
            _windowObject->showInitFailure();
        else if (_window)
            _window->show();
    }
}

// Creates the item in two steps, so that its parent and initial properties are in place before its
// bindings are first evaluated. On failure it returns null and fills the error text.
QQuickItem *Application::createRoot(const QByteArray &qml, const QVariantMap &properties, QString *error) {
    registerQmlTypesOnce();
    useApplicationStyle();
    if (!_engine) {
        // Kept for a second call: the error screen loads into the engine that the failed root view
        // used.
        _engine = std::make_unique<QQmlApplicationEngine>();
        // The views' warnings and errors belong in the application log with everything else.
        _engine->setOutputWarningsToStandardError(false);
        connect(_engine.get(), &QQmlEngine::warnings, this, [](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                commonPrint().log(QStringLiteral("QML: ") + warning.toString(), LogLevel::warning);
        });
        // Start-up may have failed before a Bootstrap or a container existed; the engine then has
        // no state, and the error screen has to work without it.
        if (Container *container = _bootstrap ? _bootstrap->container() : nullptr)
            installStateContainer(*_engine, *container);
    }
    QQmlComponent component(_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/ostrel/root.qml")));
    // The object exists after this call but is not complete until completeCreate(), which leaves
    // room for the steps between.
    QObject *object = component.beginCreate(_engine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    // Also null when an object was created that is not a visual item; the delete covers that case
    // and does nothing for a null pointer.
    if (!item) {
        *error = component.errorString().simplified();
        delete object;
        return nullptr;
    }
    component.setInitialProperties(item, properties);
    if (_window) {
        // The first parent owns the item, the second places it in the scene, and "anchors.fill:
        // parent" needs the second.
        item->setParent(_window->contentItem());
        item->setParentItem(_window->contentItem());
    }
    component.completeCreate();
    return item;
}

// Needs a finished Bootstrap::init, because the container is used without a check.
void Application::mountRoot() {
    Container &container = *_bootstrap->container();
    _connectivity = std::make_unique<ConnectivityChangeHandler>(ConnectivityChangeHandler::Hooks{
        .resyncDns = [] { detached(systemDnsCoordinator().resync(), QStringLiteral("resync system DNS")); },
        .updateLocalIp =
            [&container] { detached(container.notifier(systemActionProvider).updateLocalIp(), QStringLiteral("updateLocalIp")); },
        .checkIp = [&container] { container.notifier(checkIpNumProvider).add(); },
    });
    // Built after the connectivity handler, which the callback uses without a check.
    _managers = buildManagerStack(container, _windowService.get(),
                                  [this](const QList<ConnectivityKind> &kinds) { _connectivity->handle(kinds); });
    _managers->start();

    QString error;
    _root = createRoot("import QtQuick\nimport Ostrel.Views as Views\nViews.Application { anchors.fill: parent }\n", {},
                       &error);
    if (!_root)
        throw AppException(QStringLiteral("the root view failed to load: ") + error);
    // Needs the engine, which exists only after the first createRoot().
    _fileDialogs = std::make_unique<QuickFileDialogs>(*_engine, _window);
    picker().setDialogs(_fileDialogs.get());
    Q_EMIT rootMounted();
    // Phase two from a queued call, never from a frame: a hidden window draws none.
    QTimer::singleShot(0, this, [this] { detached(attach(), QStringLiteral("attach")); });
}

void Application::mountInitError(const StartupFailure &failure) {
    // A failure after the root was created leaves it in the window, where it would lie under the
    // error screen.
    if (_root) {
        delete _root.data();
        _root = nullptr;
    }
    // Empty when the failure came before the managers were built.
    if (_managers)
        _managers->stop();
    QString error;
    _root = createRoot("import QtQuick\nimport Ostrel.Views as Views\n"
                       "Views.InitErrorApplication { anchors.fill: parent }\n",
                       {{QStringLiteral("error"), failure.error}, {QStringLiteral("stackTrace"), failure.stack}}, &error);
    // There is no further fallback: the window stays empty and the log holds the reason. The
    // signal below is sent all the same.
    if (!_root)
        commonPrint().log(QStringLiteral("the start-up error screen failed to load: ") + error, LogLevel::error);
    Q_EMIT rootMounted();
}

// Sends attached() on each path except when the application itself is gone. Periodic updates and
// deep links start only if Bootstrap::attach ran to its end.
QCoro::Task<> Application::attach() {
    // The wait can include dialogs left open for long, and the application may be destroyed
    // meanwhile; this is checked before any member is used.
    QPointer<Application> self(this);
    std::exception_ptr failure;
    try {
        co_await _bootstrap->attach();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The root view is already in use, so a failure here is logged and the interface stays.
    if (failure) {
        logException(describeFailure(failure));
        Q_EMIT attached();
        co_return;
    }
    // Bootstrap::attach also returns normally after a refused disclaimer, without setting the
    // attached flag; nothing may start then, nor after a shutdown during the wait.
    if (_shutDown || !globalState().attached()) {
        Q_EMIT attached();
        co_return;
    }
    Container &container = *_bootstrap->container();
    Container *c = &container;
    _profileUpdates = std::make_unique<ProfileAutoUpdateTimer>(appClock(), [c] { return autoUpdateProfiles(*c); });
    // The first run is due after 20 minutes, because Bootstrap::attach has already started one.
    _profileUpdates->arm();
    Window *window = _windowObject.get();
    _deepLinks = std::make_unique<DeepLinkPrompt>(DeepLinkPrompt::Hooks{
        .showWindow = window ? std::function<void()>([window] { detached(window->show(), QStringLiteral("show window")); })
                             : std::function<void()>(),
        .confirm = [](QString title, QString text) {
            // The hook takes the title first, showMessage the text first.
            return globalState().dialogs().showMessage(std::move(text), Dialogs::MessageOptions{.title = std::move(title)});
        },
        .addProfile = [c](const QString &url) { return addProfileFromUrl(*c, url); },
    });
    DeepLinkPrompt *prompt = _deepLinks.get();
    // Subscribed last, when the container, the dialogs and the prompt can serve a link that has
    // been waiting since launch.
    linkManager().initAppLinksListen([prompt](const QString &url) { detached(prompt->handle(url), QStringLiteral("deep link")); });
    Q_EMIT attached();
}

// Runs once, from the quit signal or the destructor. Sources of new work are stopped first, then
// the interface goes, and the host's window is let go last.
void Application::shutdown() {
    if (std::exchange(_shutDown, true))
        return;
    // The handler captures this object, so it is replaced by an empty one before the object goes.
    if (_endpoint)
        MethodChannel(*_endpoint, ChannelNames::appLinks).setMethodCallHandler({});
    linkManager().destroy();
    if (_profileUpdates)
        _profileUpdates->stop();
    if (_managers)
        _managers->stop();
    picker().setDialogs(nullptr);
    // The item goes before the engine that created it; deleting a pointer that the window has
    // already cleared does nothing.
    delete _root.data();
    _engine.reset();
    // Cleared before the frames object is deleted, so the renderer holds no dangling pointer.
    render().setDispatcher(nullptr);
    delete _frames.data(); // its filter too goes before the window does
    if (_windowService)
        _windowService->detachWindow();
}
