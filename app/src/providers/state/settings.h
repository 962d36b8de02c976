#pragma once

// Settings cells: one cell per field of the stored settings object Config, seeded at start-up from
// the stored (migrated) Config; from then on the only place a setting is read or changed.
// configProvider puts the twelve values back together; saving it is the store action's job.
// All of them are keep-alive: a settings cell rebuilt from its start-up seed would lose every
// change made since start-up.

#include "models/config.h"
#include "providers/cells.h"

#include <vector>

// The settings object of a fresh installation.
const Config &defaultSettings();

// A settings cell: only update and value. Without a seed it starts from the field's value in
// the default settings object.
template <typename T>
class SettingNotifier : public Notifier<T> {
public:
    explicit SettingNotifier(T Config::*field) : _field(field) {}
    T build() override { return defaultSettings().*_field; }

private:
    T Config::*_field;
};

class AppSetting : public SettingNotifier<AppSettingProps> {
public:
    AppSetting() : SettingNotifier(&Config::appSettingProps) {}
};
class WindowSetting : public SettingNotifier<WindowProps> {
public:
    WindowSetting() : SettingNotifier(&Config::windowProps) {}
};
class VpnSetting : public SettingNotifier<VpnProps> {
public:
    VpnSetting() : SettingNotifier(&Config::vpnProps) {}
};
class NetworkSetting : public SettingNotifier<NetworkProps> {
public:
    NetworkSetting() : SettingNotifier(&Config::networkProps) {}
};
class ThemeSetting : public SettingNotifier<ThemeProps> {
public:
    ThemeSetting() : SettingNotifier(&Config::themeProps) {}
};
class CurrentProfileId : public SettingNotifier<std::optional<qint64>> {
public:
    CurrentProfileId() : SettingNotifier(&Config::currentProfileId) {}
};
class DavSetting : public SettingNotifier<std::optional<DAVProps>> {
public:
    DavSetting() : SettingNotifier(&Config::davProps) {}
};
class OverrideDns : public SettingNotifier<bool> {
public:
    OverrideDns() : SettingNotifier(&Config::overrideDns) {}
};
class HotKeyActions : public SettingNotifier<QList<HotKeyAction>> {
public:
    HotKeyActions() : SettingNotifier(&Config::hotKeyActions) {}
};
class ProxiesStyleSetting : public SettingNotifier<ProxiesStyleProps> {
public:
    ProxiesStyleSetting() : SettingNotifier(&Config::proxiesStyleProps) {}
};
// The operations object of patchDravoConfigProvider.
class PatchDravoConfigSetting : public SettingNotifier<PatchDravoConfig> {
public:
    PatchDravoConfigSetting() : SettingNotifier(&Config::patchDravoConfig) {}
};
class ExcludeSSIDs : public SettingNotifier<QList<QString>> {
public:
    ExcludeSSIDs() : SettingNotifier(&Config::excludeSSIDs) {}
};

extern const Cell<AppSettingProps, AppSetting> appSettingProvider;
extern const Cell<WindowProps, WindowSetting> windowSettingProvider;
extern const Cell<VpnProps, VpnSetting> vpnSettingProvider;
extern const Cell<NetworkProps, NetworkSetting> networkSettingProvider;
extern const Cell<ThemeProps, ThemeSetting> themeSettingProvider;
extern const Cell<std::optional<qint64>, CurrentProfileId> currentProfileIdProvider;
extern const Cell<std::optional<DAVProps>, DavSetting> davSettingProvider;
extern const Cell<bool, OverrideDns> overrideDnsProvider;
extern const Cell<QList<HotKeyAction>, HotKeyActions> hotKeyActionsProvider;
extern const Cell<ProxiesStyleProps, ProxiesStyleSetting> proxiesStyleSettingProvider;
extern const Cell<PatchDravoConfig, PatchDravoConfigSetting> patchDravoConfigProvider;
extern const Cell<QList<QString>, ExcludeSSIDs> excludeSSIDsProvider;

// The whole settings object, composed of the twelve settings cells.
Config config(Ref &ref);
extern const Cell<Config> configProvider;

// The settings seed list: the twelve settings cells seeded with their fields of the stored Config.
std::vector<Seed> buildConfigOverrides(const Config &config);
