/*
 * Builds the host's service list in one pass: each add call stores a key with a text saying what
 * serves it, and creates nothing by itself. Only the tray and Wi-Fi entries are followed by the
 * construction of a service object on the endpoint, whose pointer goes into the returned struct.
 */
#include "generated_plugins.h"

#include "tray_service.h"
#include "wifi_ssid_service.h"

RegisteredPlugins RegisterGeneratedPlugins(ChannelEndpoint &endpoint, QObject *owner, const PluginOptions &options) {
    RegisteredPlugins plugins;
    auto add = [&](const char *key, const char *servedBy) {
        plugins.registrations.append({QString::fromLatin1(key), QString::fromLatin1(servedBy)});
    };
    add("AppLinksPlugin", "the host's instance hand-off and the application's deep-link channel");
    add("ConnectivityPlugin", "QNetworkInformation");
    add("DeviceInfoPlugin", "QSysInfo");
    add("AccentColorPlugin", "QStyleHints and the XDG desktop portal's colour scheme");
    add("FilePickerPlugin", "QFileDialog");
    add("FileSelectorPlugin", "QFileDialog");
    add("QrCodeReaderPlugin", "zxing-cpp");
    add("PackageInfoPlugin", "QCoreApplication");
    add("ScreenRetrieverPlugin", "QScreen");
    add("SharedPreferencesPlugin", "the application's preference store");
    add("SqflitePlugin", "the application's SQLite database");
    add("TrayPlugin", "TrayService (\"tray\" channel)");
    // The struct holds plain pointers and does not own the services, so they must not be used once
    // owner has deleted its children.
    plugins.tray = new TrayService(endpoint, owner);
    add("UrlLauncherPlugin", "QDesktopServices");
    add("WifiSsidPlugin", "WifiSsidService (\"wifi_ssid\" channel)");
    plugins.wifiSsid = new WifiSsidService(endpoint, options.nmcli.isEmpty() ? WifiSsidService::defaultNmcli : options.nmcli, owner);
    add("WindowManagerPlugin", "the application's WindowService over the main QQuickWindow");
    return plugins;
}
