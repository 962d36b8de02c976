#pragma once

#include <QString>

// The channels between the host and the application, and the window events the host emits.
namespace ChannelNames {

inline const QString launchAtStartup = QStringLiteral("launch_at_startup");
inline const QString tray = QStringLiteral("tray");
inline const QString wifiSsid = QStringLiteral("wifi_ssid");
// The window-management service's own channel. The host sends its window events here as calls
// without a reply: method "onEvent" with the argument {"eventName": <event>}.
inline const QString windowManager = QStringLiteral("window_manager");
// Deep links that reach the host after the application started (a later start hands its command
// line's links to the running host): calls without a reply, method "onLink" with {"link": <text>}.
inline const QString appLinks = QStringLiteral("app_links");

} // namespace ChannelNames

namespace AppLinks {

inline const QString method = QStringLiteral("onLink");
inline const QString linkKey = QStringLiteral("link");

} // namespace AppLinks

namespace WindowEvents {

inline const QString method = QStringLiteral("onEvent");
inline const QString eventNameKey = QStringLiteral("eventName");
inline const QString shouldTerminate = QStringLiteral("should-terminate");
inline const QString activate = QStringLiteral("activate");

} // namespace WindowEvents
