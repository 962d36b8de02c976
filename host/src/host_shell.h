#pragma once

#include "channel/method_channel.h"
#include "generated_plugins.h"
#include "launch_at_startup.h"
#include "main_window.h"
#include "quit_request_monitor.h"

#include <QObject>
#include <functional>
#include <memory>

// The host's part of the process: the main window, the channels it serves, and the quit and
// reopen requests turned into window events for the application.
class HostShell : public QObject {
    Q_OBJECT

public:
    HostShell(ChannelEndpoint &endpoint, const QString &executablePath, const PluginOptions &plugins = {},
              QObject *parent = nullptr);
    ~HostShell() override;

    MainWindow &window() { return *_window; }
    const RegisteredPlugins &plugins() const { return _plugins; }

    // Sends a window event ("should-terminate", "activate") to the application on the
    // window-management channel, as a call without a reply. Dropped when the application has
    // not registered there yet.
    void emitWindowEvent(const QString &name);
    // Passes a deep link to the application on the "app_links" channel; `answer` hears an empty
    // text once the application took it, or the reason it did not (its refusal, or no handler).
    void deliverLink(const QString &link, std::function<void(const QString &refusal)> answer = {});

private:
    std::unique_ptr<MainWindow> _window;
    MethodChannel _windowEvents;
    MethodChannel _appLinks;
    LaunchAtStartupService _launchAtStartup;
    QuitRequestMonitor *_quitRequests;
    RegisteredPlugins _plugins;
};
