#pragma once

#include "channel/method_channel.h"

#include <QString>

// The "launch_at_startup" channel: the application's login item is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktopFileName>.desktop, that starts this executable.
// The entry file is the state; the host keeps none of its own.
class LaunchAtStartupService {
public:
    LaunchAtStartupService(ChannelEndpoint &endpoint, QString executablePath);
    ~LaunchAtStartupService();
    LaunchAtStartupService(const LaunchAtStartupService &) = delete;
    LaunchAtStartupService &operator=(const LaunchAtStartupService &) = delete;

    // Registered: the entry exists, is not hidden or switched off, and starts this executable.
    bool isEnabled() const;
    // true: (re)writes the entry, removing an existing one first; false: removes it. Failures are
    // logged; the return value tells whether the change took effect.
    bool setEnabled(bool enabled);

    static QString entryPath();

    static const QString desktopFileName;

private:
    bool removeEntry();
    bool writeEntry();

    MethodChannel _channel;
    QString _executablePath;
};
