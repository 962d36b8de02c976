#pragma once

// The application root: the guarded start-up, the root view in the host's window with the manager
// stack around it, phase two from a queued call once the root exists, the periodic profile update,
// connectivity changes and deep links. A failure of the start-up replaces the interface with the
// start-up error screen and makes the window visible.

#include "application/bootstrap.h"
#include "common/clock.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class ChannelEndpoint;
class CoreHandler;
class ManagerStack;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class QuickWindowOperations;
class QuickWindowFrames;
class QuickFileDialogs;
class WindowService;
class Window;
enum class ConnectivityKind;

// What a connectivity change sets off: the log line, the system DNS re-sync, the local address and,
// unless a VPN came or went with it, a public-IP check.
class ConnectivityChangeHandler {
public:
    struct Hooks {
        // Empty: there is no system DNS coordinator.
        std::function<void()> resyncDns;
        std::function<void()> updateLocalIp;
        std::function<void()> checkIp;
    };

    explicit ConnectivityChangeHandler(Hooks hooks) : _hooks(std::move(hooks)) {}
    void handle(const QList<ConnectivityKind> &kinds);

    static QString kindsText(const QList<ConnectivityKind> &kinds);

private:
    Hooks _hooks;
    bool _hadVpn = false;
};

// Runs the due profile updates again 20 minutes after the previous run finished, for as long as
// it is armed.
class ProfileAutoUpdateTimer {
public:
    static constexpr std::chrono::minutes interval{20};

    ProfileAutoUpdateTimer(Clock &clock, std::function<QCoro::Task<>()> update);
    ~ProfileAutoUpdateTimer();

    void arm();
    void stop();

private:
    QCoro::Task<> fire();

    Clock &_clock;
    std::function<QCoro::Task<>()> _update;
    TimerHandle _timer;
    std::shared_ptr<bool> _armed = std::make_shared<bool>(false);
};

// The text of the deep-link confirmation: the localized tip split at the address, with the address
// in place as plain text; a tip without the address is followed by it.
QString deepLinkMessage(const QString &tip, const QString &url);
// The address as the confirmation shows it: control and format characters (bidirectional
// controls, which would draw part of it reversed, line breaks, zero-width characters) are shown
// percent-encoded, so what the user reads is what would be added.
QString displayableAddress(const QString &url);

// Asks before a subscription from a deep link is added.
class DeepLinkPrompt {
public:
    struct Hooks {
        // Empty: there is no window service.
        std::function<void()> showWindow;
        std::function<QCoro::Task<std::optional<bool>>(QString title, QString text)> confirm;
        // Ends when the add has ended.
        std::function<QCoro::Task<>(const QString &url)> addProfile;
    };

    explicit DeepLinkPrompt(Hooks hooks) : _hooks(std::move(hooks)) {}
    // Asks about the address unless the same address is already waiting for an answer or being
    // added after one.
    QCoro::Task<> handle(QString url);

private:
    Hooks _hooks;
    // The addresses whose question is on screen or whose add is under way.
    std::shared_ptr<QSet<QString>> _waiting = std::make_shared<QSet<QString>>();
};

// The text forms of a start-up failure shown on the error screen.
struct StartupFailure {
    QString error;
    QString stack;
};
StartupFailure describeFailure(const std::exception_ptr &error);

class Application : public QObject {
    Q_OBJECT

public:
    // window: the host's main window, hidden; endpoint: the application's end of the channels.
    Application(QQuickWindow *window, ChannelEndpoint *endpoint, QObject *parent = nullptr);
    ~Application() override;

    // Runs the guarded start-up on the event loop.
    void start();

    // The root item shown in the window (the root view or the error screen).
    QQuickItem *rootItem() const { return _root; }
    Bootstrap *bootstrap() const { return _bootstrap.get(); }

    // Replaces the platform steps (tests).
    std::function<QCoro::Task<>()> initNative;
    std::function<int()> readOsVersion;
    std::function<StartupServices(StartupServices)> adjustServices;
    // The proxy core's controller; the process's own (the bundled core) by default.
    std::function<CoreHandler *()> coreHandler;
    // Ends the process with the code; QCoreApplication::exit unless replaced (tests).
    std::function<void(int)> exitProcess;

Q_SIGNALS:
    // The root view or the error screen is in the window.
    void rootMounted();
    // Phase two has ended (also by a failure).
    void attached();

private:
    QCoro::Task<> run();
    void mountRoot();
    void mountInitError(const StartupFailure &failure);
    QQuickItem *createRoot(const QByteArray &qml, const QVariantMap &properties, QString *error);
    QCoro::Task<> attach();
    void shutdown();

    QPointer<QQuickWindow> _window;
    ChannelEndpoint *_endpoint;
    std::unique_ptr<QuickWindowOperations> _windowOperations;
    std::unique_ptr<WindowService> _windowService;
    std::unique_ptr<Window> _windowObject;
    QPointer<QuickWindowFrames> _frames; // owned by the window
    std::unique_ptr<Bootstrap> _bootstrap;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<QuickFileDialogs> _fileDialogs;
    QPointer<QQuickItem> _root;
    std::unique_ptr<ManagerStack> _managers;
    std::unique_ptr<ConnectivityChangeHandler> _connectivity;
    std::unique_ptr<ProfileAutoUpdateTimer> _profileUpdates;
    std::unique_ptr<DeepLinkPrompt> _deepLinks;
    bool _shutDown = false;
    bool _startFailed = false;
};
