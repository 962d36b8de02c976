#pragma once

#include <QList>
#include <QString>
#include <memory>

class ChannelEndpoint;
class QObject;
class TrayService;
class WifiSsidService;

// The host's service registry, in its fixed order. Two services are the host's own and answer
// channels; the others are Qt facilities the application uses in-process, listed under their
// registrar keys so it stays visible what stands in for what.
struct PluginRegistration {
    QString key;
    // What serves it here.
    QString servedBy;
};

struct RegisteredPlugins {
    QList<PluginRegistration> registrations;
    TrayService *tray = nullptr;
    WifiSsidService *wifiSsid = nullptr;
};

struct PluginOptions {
    QString nmcli;
};

// Registers every service; the own ones are created as children of owner.
RegisteredPlugins RegisterGeneratedPlugins(ChannelEndpoint &endpoint, QObject *owner, const PluginOptions &options);
