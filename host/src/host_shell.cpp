/*
 * Ties the main window, the window-event and link channels and the host's services together for
 * one endpoint. Quit requests, the window's shortcut included, pass through the quit monitor and
 * leave as a window event, so nothing here ends the process. Links travel on their own channel,
 * with the application's reply turned into a refusal text.
 */
#include "host_shell.h"

#include "channel/channel_names.h"
#include "host_log.h"

HostShell::HostShell(ChannelEndpoint &endpoint, const QString &executablePath, const PluginOptions &plugins,
                     QObject *parent)
    : QObject(parent),
      _window(std::make_unique<MainWindow>()),
      _windowEvents(endpoint, ChannelNames::windowManager),
      _appLinks(endpoint, ChannelNames::appLinks),
      _launchAtStartup(endpoint, executablePath),
      _quitRequests(new QuitRequestMonitor(this)),
      _plugins(RegisterGeneratedPlugins(endpoint, this, plugins)) {
    // Every quit request is held: the application hears "should-terminate" and ends the process
    // through its own exit sequence.
    connect(_quitRequests, &QuitRequestMonitor::quitRequested, this, [this](const QString &source) {
        hostLog(QStringLiteral("quit requested (%1)").arg(source));
        emitWindowEvent(WindowEvents::shouldTerminate);
    });
    connect(_window.get(), &MainWindow::quitShortcutPressed, _quitRequests,
            [this] { _quitRequests->request(QStringLiteral("shortcut")); });
}

// The window goes first, as a member; the quit monitor and the services are children and are
// deleted afterwards by the QObject base.
HostShell::~HostShell() = default;

void HostShell::emitWindowEvent(const QString &name) {
    _windowEvents.invokeMethod(WindowEvents::method, ChannelMap{{WindowEvents::eventNameKey, name}});
}

void HostShell::deliverLink(const QString &link, std::function<void(const QString &refusal)> answer) {
    // Stays empty when the caller gave no answer function, so the reply is then not looked at. An
    // error's message is preferred, with its code used when the message is empty.
    MethodResponseHandler onResponse;
    if (answer) {
        onResponse = [answer = std::move(answer)](const MethodResponse &response) {
            if (response.isSuccess())
                answer({});
            else if (response.isNotImplemented())
                answer(QStringLiteral("the application does not take links"));
            else
                answer(response.error().message.isEmpty() ? response.error().code : response.error().message);
        };
    }
    _appLinks.invokeMethod(AppLinks::method, ChannelMap{{AppLinks::linkKey, link}}, std::move(onResponse));
}
