/*
 * Defines the settings cells and the two conversions between them and Config. At start-up
 * buildConfigOverrides() splits a Config into one seed per cell; later config() reads the cells
 * and joins their values into a Config again, which configProvider offers as a derived cell. A
 * cell that gets no seed falls back to its field in defaultSettings(). The two conversions mirror
 * each other, so a setting has to appear in both to survive being saved and loaded again.
 */
#include "providers/state/settings.h"

// The function-local static is built on the first call and lives until the program ends, so the
// reference stays valid and the order in which source files initialise their globals does not
// matter.
const Config &defaultSettings() {
    static const Config defaults;
    return defaults;
}

const Cell<AppSettingProps, AppSetting> appSettingProvider =
    notifierCell<AppSetting>("appSettingProvider", Lifetime::keepAlive);
const Cell<WindowProps, WindowSetting> windowSettingProvider =
    notifierCell<WindowSetting>("windowSettingProvider", Lifetime::keepAlive);
const Cell<VpnProps, VpnSetting> vpnSettingProvider = notifierCell<VpnSetting>("vpnSettingProvider", Lifetime::keepAlive);
const Cell<NetworkProps, NetworkSetting> networkSettingProvider =
    notifierCell<NetworkSetting>("networkSettingProvider", Lifetime::keepAlive);
const Cell<ThemeProps, ThemeSetting> themeSettingProvider =
    notifierCell<ThemeSetting>("themeSettingProvider", Lifetime::keepAlive);
// An empty optional is a value of its own here, so seeding std::nullopt is different from giving
// no seed, which would take the default.
const Cell<std::optional<qint64>, CurrentProfileId> currentProfileIdProvider =
    notifierCell<CurrentProfileId>("currentProfileIdProvider", Lifetime::keepAlive);
const Cell<std::optional<DAVProps>, DavSetting> davSettingProvider =
    notifierCell<DavSetting>("davSettingProvider", Lifetime::keepAlive);
const Cell<bool, OverrideDns> overrideDnsProvider = notifierCell<OverrideDns>("overrideDnsProvider", Lifetime::keepAlive);
const Cell<QList<HotKeyAction>, HotKeyActions> hotKeyActionsProvider =
    notifierCell<HotKeyActions>("hotKeyActionsProvider", Lifetime::keepAlive);
const Cell<ProxiesStyleProps, ProxiesStyleSetting> proxiesStyleSettingProvider =
    notifierCell<ProxiesStyleSetting>("proxiesStyleSettingProvider", Lifetime::keepAlive);
const Cell<PatchDravoConfig, PatchDravoConfigSetting> patchDravoConfigProvider =
    notifierCell<PatchDravoConfigSetting>("patchDravoConfigProvider", Lifetime::keepAlive);
const Cell<QList<QString>, ExcludeSSIDs> excludeSSIDsProvider =
    notifierCell<ExcludeSSIDs>("excludeSSIDsProvider", Lifetime::keepAlive);

Config config(Ref &ref) {
    // Watched in the order of the seed list; the fields are set in the order of Config.
    const AppSettingProps &appSetting = ref.watch(appSettingProvider);
    const WindowProps &windowSetting = ref.watch(windowSettingProvider);
    const VpnProps &vpnSetting = ref.watch(vpnSettingProvider);
    const NetworkProps &networkSetting = ref.watch(networkSettingProvider);
    const ThemeProps &themeSetting = ref.watch(themeSettingProvider);
    const std::optional<qint64> &currentProfileId = ref.watch(currentProfileIdProvider);
    const std::optional<DAVProps> &davSetting = ref.watch(davSettingProvider);
    const bool overrideDns = ref.watch(overrideDnsProvider);
    const QList<HotKeyAction> &hotKeyActions = ref.watch(hotKeyActionsProvider);
    const ProxiesStyleProps &proxiesStyle = ref.watch(proxiesStyleSettingProvider);
    const PatchDravoConfig &patchDravoConfig = ref.watch(patchDravoConfigProvider);
    const QList<QString> &excludeSSIDs = ref.watch(excludeSSIDsProvider);
    // Designated initialisers must follow the declaration order of Config. A field left out still
    // compiles and takes its default, so a new setting forgotten here would drop out of the
    // composed object unnoticed.
    return Config{
        .currentProfileId = currentProfileId,
        .overrideDns = overrideDns,
        .hotKeyActions = hotKeyActions,
        .appSettingProps = appSetting,
        .davProps = davSetting,
        .networkProps = networkSetting,
        .vpnProps = vpnSetting,
        .themeProps = themeSetting,
        .proxiesStyleProps = proxiesStyle,
        .windowProps = windowSetting,
        .patchDravoConfig = patchDravoConfig,
        .excludeSSIDs = excludeSSIDs,
    };
}

const Cell<Config> configProvider = derivedCell<Config>("configProvider", Lifetime::keepAlive, &config);

// The inverse of config(), in the order in which that function watches the cells. With overrideDns
// true in the given Config the cell starts as true; without its line here it would start from the
// default, whatever was stored.
std::vector<Seed> buildConfigOverrides(const Config &config) {
    return {
        appSettingProvider.seed(config.appSettingProps),
        windowSettingProvider.seed(config.windowProps),
        vpnSettingProvider.seed(config.vpnProps),
        networkSettingProvider.seed(config.networkProps),
        themeSettingProvider.seed(config.themeProps),
        currentProfileIdProvider.seed(config.currentProfileId),
        davSettingProvider.seed(config.davProps),
        overrideDnsProvider.seed(config.overrideDns),
        hotKeyActionsProvider.seed(config.hotKeyActions),
        proxiesStyleSettingProvider.seed(config.proxiesStyleProps),
        patchDravoConfigProvider.seed(config.patchDravoConfig),
        excludeSSIDsProvider.seed(config.excludeSSIDs),
    };
}
