/*
 * Carries the start-up work that does not depend on what the window shows, in two phases, with the
 * platform steps behind replaceable functions. init() claims the data directory, migrates, builds
 * the state container and fills it from the database; attach() later starts background work, puts
 * the pending questions to the user and brings up the core. The phases share the container and the
 * database recovery report, which init() takes and attach() shows. attach() does nothing without a
 * container, so init() has to succeed first.
 */
#include "application/bootstrap.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/single_instance_lock.h"
#include "database/database.h"
#include "database/migration.h"
#include "database/preferences.h"
#include "database/profiles_dao.h"
#include "l10n/app_localization_delegate.h"
#include "l10n/app_localizations.h"
#include "manager/permissions.h"
#include "plugins/auto_launch.h"
#include "providers/actions/common_action.h"
#include "providers/actions/core_action.h"
#include "providers/actions/profiles_action.h"
#include "providers/actions/setup_action.h"
#include "providers/actions/system_action.h"
#include "providers/actions/theme_action.h"
#include "providers/container.h"
#include "providers/state/cell_index.h"
#include "providers/state/database_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "providers/state/whmcs_session.h"
#include "ui/kit/dialog_service.h"

#include <QCoreApplication>

// Lists only what was found: 2 profiles, 0 scripts, 5 rules and 0 groups give two entries joined
// by a comma. If all four counts are zero, the text says that nothing was recovered.
QString databaseRecoveryText(const DatabaseRecoveryReport &report, const AppLocalizations &l10n) {
    QStringList recovered;
    if (report.profiles > 0)
        recovered << l10n.profilesCount(report.profiles);
    if (report.scripts > 0)
        recovered << l10n.scriptsCount(report.scripts);
    if (report.rules > 0)
        recovered << l10n.rulesCount(report.rules);
    if (report.proxyGroups > 0)
        recovered << l10n.proxyGroupsCount(report.proxyGroups);
    QString text = recovered.isEmpty() ? l10n.databaseNothingRecoveredTip(report.keptPath)
                                       : l10n.databaseRecoveredTip(report.keptPath, recovered.join(QStringLiteral(", ")));
    // Counted apart from the list, so this paragraph can also follow the text for an empty
    // recovery.
    if (report.reattached > 0)
        text += QStringLiteral("\n\n") + l10n.databaseReattachedTip(report.reattached);
    return text;
}

// Not a coroutine itself: it hands on the task of the action, so the container reference has to
// stay valid until that task ends.
QCoro::Task<> autoUpdateProfiles(Container &container) {
    return container.notifier(profilesActionProvider).autoUpdateProfiles();
}

QCoro::Task<> addProfileFromUrl(Container &container, QString url) {
    return container.notifier(profilesActionProvider).addProfileFormURL(std::move(url));
}

// The values the container starts with. The core counts as connecting from the outset, although it
// is started only in attach().
AppState initialAppState(int osVersion) {
    AppState state;
    state.pageLabel = PageLabel::dashboard;
    state.brightness = platformBrightness();
    state.version = osVersion;
    state.coreStatus = CoreStatus::connecting;
    return state;
}

// Builds the functions for a normal run. Those for auto-launch, showing and hiding stay empty
// where the platform object or the window is absent, and the window step is left for the caller to
// add; Bootstrap tests each of these before use.
StartupServices StartupServices::platform(bool withWindow) {
    StartupServices s;
    s.readDynamicColor = [] { return readDynamicColorSeeds(); };
    s.readPackageInfo = [] {
        return PackageInfo{
            .appName = QStringLiteral("Kyv Access"),
            .packageName = QStringLiteral("Kyv_Access"),
            .version = QStringLiteral(OSTREL_APP_VERSION),
            .buildNumber = QString(),
        };
    };
    s.acquireLock = [] { return ensureSingleInstance(QCoreApplication::arguments(), [](int code) { QCoreApplication::exit(code); }); };
    s.exitProcess = [](int code) { QCoreApplication::exit(code); };
    s.migrate = [] { return migration().run(); };
    s.queryProfiles = [] { return database().profilesDao().query().get(); };
    // Cleaning up is optional for a start, so a failure is logged here and does not reach init(),
    // where it would end the start-up.
    s.clearLeftoverFiles = []() -> QCoro::Task<> {
        try {
            const int removed = co_await database().clearLeftoverProfileFiles();
            if (removed > 0)
                commonPrint().log(QStringLiteral("Removed %1 profile file(s) left by failed writes").arg(removed), LogLevel::info);
        } catch (...) {
            commonPrint().log(QStringLiteral("Failed to clear leftover profile files: ") + compactError(std::current_exception()),
                              LogLevel::warning);
        }
    };
    s.takeDatabaseRecovery = [] { return database().takeRecoveryReport(); };
    s.loadLocale = [](const std::optional<QString> &stored) { loadStartupLocale(stored); };
    s.updateTray = [](Container &c) { return c.notifier(systemActionProvider).updateTray(); };
    // The leading "::" is needed: inside this member function the plain name would find the field
    // of the same name.
    s.autoUpdateProfiles = [](Container &c) { return ::autoUpdateProfiles(c); };
    s.autoCheckUpdate = [](Container &c) -> QCoro::Task<> { co_await c.notifier(commonActionProvider).autoCheckUpdate(); };
    // The pointer is looked up once and captured, so it has to stay valid as long as the services
    // do.
    if (AutoLaunch *launch = autoLaunch())
        s.updateAutoLaunch = [launch](bool wanted) { return launch->updateStatus(wanted); };
    if (withWindow) {
        s.showWindow = [] { return globalState().windowPort().show(); };
        s.hideWindow = [] { return globalState().windowPort().hide(); };
    }
    s.preferencesIsInit = [] { return preferences().isInit(); };
    s.preferencesRepair = [] { return preferences().repair(); };
    s.preferencesRebuilt = [] { return preferences().rebuilt(); };
    s.preferencesKeptFiles = [] { return preferences().keptFiles(); };
    s.showMessage = [](QString title, QString text) {
        return globalState().dialogs().showMessage(std::move(text), Dialogs::MessageOptions{.title = std::move(title)});
    };
    // Unlike showMessage this offers no cancel choice and drops the answer. The task gets a name
    // before it is awaited, as in DeepLinkPrompt::handle, so no temporary task stands in the
    // co_await expression.
    s.showNotice = [](QString title, QString text) -> QCoro::Task<> {
        auto shown = globalState().dialogs().showMessage(std::move(text),
                                                         Dialogs::MessageOptions{.title = std::move(title), .cancelable = false});
        co_await std::move(shown);
    };
    s.showDisclaimer = [] { return DialogService::instance().showDisclaimer(); };
    s.handleExit = [](Container &c) { return c.notifier(systemActionProvider).handleExit(); };
    s.startCore = [](Container &c) { return c.notifier(coreActionProvider).startCore(); };
    s.initStatus = [](Container &c) { return c.notifier(setupActionProvider).initStatus(); };
    s.checkPermissions = [](Container &c) { permissions().check(c); };
    return s;
}

Bootstrap::Bootstrap(StartupServices services) : _services(std::move(services)) {}

Bootstrap::~Bootstrap() = default;

// Returns the container, or null when another process owns the data directory. Exceptions from the
// steps are not caught here and reach the caller.
QCoro::Task<Container *> Bootstrap::init(int osVersion) {
    GlobalState &global = globalState();
    global.setAppEnv(QStringLiteral("pre"));

    // The platform's colour seeds; a failure there is logged by the reader and gives the defaults.
    const DynamicColorSeeds seeds = co_await _services.readDynamicColor();

    global.setPackageInfo(_services.readPackageInfo());
    // Nothing stored is read or changed before this process owns the data directory.
    if (!_services.acquireLock()) {
        commonPrint().log(QStringLiteral("another instance owns the data directory, exiting"), LogLevel::info);
        // With the platform services this only asks the event loop to end and then returns, so the
        // null result is what stops the caller from going on.
        _services.exitProcess(0);
        co_return nullptr;
    }

    // Has to come before the container is created, which takes its settings from the migrated
    // configuration.
    const Config config = co_await _services.migrate();
    const AppState state = initialAppState(osVersion);
    _container = createAppContainer(state, config);
    Container &container = *_container;
    global.setContainer(container);
    // The colours were read before a container existed, so they are stored only now.
    container.notifier(dynamicColorProvider).set(seeds);

    const QList<Profile> profiles = co_await _services.queryProfiles();
    // Awaited before the profiles are published below, so nothing that follows the profile list
    // runs during the clean-up.
    if (_services.clearLeftoverFiles)
        co_await _services.clearLeftoverFiles();
    // Kept in a member because no view exists yet to show it; attach() reports it once the root is
    // mounted.
    if (_services.takeDatabaseRecovery)
        _databaseRecovery = _services.takeDatabaseRecovery();
    // Logged at once, so the recovery is on record even if the start fails before the notice can
    // be shown.
    if (const std::optional<DatabaseRecoveryReport> &r = _databaseRecovery) {
        commonPrint().log(QStringLiteral("Recovered the damaged database, kept as %1: %2 profiles, %3 scripts, %4 rules, "
                                         "%5 proxy groups; %6 profile files attached again")
                              .arg(r->keptPath)
                              .arg(r->profiles)
                              .arg(r->scripts)
                              .arg(r->rules)
                              .arg(r->proxyGroups)
                              .arg(r->reattached),
                          LogLevel::warning);
    }
    // Filled before the plan sync below is first read, so the sync begins with the stored profiles
    // in place.
    container.notifier(profilesProvider).setAndReorder(profiles);
    // From here on the billing-managed profile follows the signed-in account's plan.
    container.read(whmcsPlanSyncProvider);

    // Done before the window is set up and before the caller builds the root view, so their first
    // texts use the stored language.
    _services.loadLocale(config.appSettingProps.locale);

    if (_services.initWindow)
        co_await _services.initWindow(osVersion, config.windowProps);
    co_return &container;
}

// The attached flag is set only at the very end. A refused disclaimer or an exception leaves it
// unset, and Application then starts neither periodic updates nor deep links.
QCoro::Task<> Bootstrap::attach() {
    GlobalState &global = globalState();
    if (global.attached() || !_container)
        co_return;
    Container &container = *_container;

    // Started, not awaited: they proceed while the dialogs and the core start are awaited.
    detached(_services.updateTray(container), QStringLiteral("updateTray"));
    detached(_services.autoUpdateProfiles(container), QStringLiteral("autoUpdateProfiles"));
    detached(_services.autoCheckUpdate(container), QStringLiteral("autoCheckUpdate"));
    // A copy taken now: the auto-launch and window steps use the settings as they stood before any
    // dialog.
    const AppSettingProps settings = container.read(appSettingProvider);
    if (_services.updateAutoLaunch)
        detached(_services.updateAutoLaunch(settings.autoLaunch), QStringLiteral("updateAutoLaunch"));
    // Both functions are needed, because the setting picks one of them: a silent launch hides the
    // window, any other shows it.
    if (_services.showWindow && _services.hideWindow)
        detached(settings.silentLaunch ? _services.hideWindow() : _services.showWindow(), QStringLiteral("window"));

    // Awaited one after another, so the questions do not lie over each other and the core does not
    // start before they are answered.
    co_await reportDatabaseRecovery();
    co_await repairPreferences();
    if (!co_await disclaimer())
        co_return;

    // The core has to be started before the status step, and the init flag is raised only after
    // both have ended.
    co_await _services.startCore(container);
    co_await _services.initStatus(container);
    container.notifier(initProvider).setValue(true);
    _services.checkPermissions(container);
    global.setAttached();
}

// The report is moved out of the member, so it is shown at most once; without a notice function it
// is dropped, and only the log line from init() remains.
QCoro::Task<> Bootstrap::reportDatabaseRecovery() {
    const std::optional<DatabaseRecoveryReport> report = std::exchange(_databaseRecovery, std::nullopt);
    if (!report || !_services.showNotice)
        co_return;
    const AppLocalizations &l10n = currentAppLocalizations();
    co_await _services.showNotice(l10n.tip(), databaseRecoveryText(*report, l10n));
}

// Usable preferences take the first branch, which at most shows a notice. Otherwise the user is
// asked, and the start goes on whatever the answer is.
QCoro::Task<> Bootstrap::repairPreferences() {
    if (co_await _services.preferencesIsInit()) {
        // An unreadable settings file was put aside and every setting starts from its default:
        // the user hears of it, and where the old file is. Nothing waits for the answer.
        const QStringList kept = _services.preferencesKeptFiles ? _services.preferencesKeptFiles() : QStringList();
        // Both conditions count: the text names the kept files, so a rebuild that kept none shows
        // nothing.
        if (_services.preferencesRebuilt() && !kept.isEmpty()) {
            const AppLocalizations &l10n = currentAppLocalizations();
            detached(_services.showMessage(l10n.tip(), l10n.settingsDamagedTip(kept.join(QStringLiteral(", ")))),
                     QStringLiteral("settings damaged"));
        }
        co_return;
    }
    const AppLocalizations &l10n = currentAppLocalizations();
    const std::optional<bool> answer = co_await _services.showMessage(l10n.tip(), l10n.cacheCorrupt());
    // Only an explicit yes repairs; a dialog closed without an answer leaves the preferences as
    // they are.
    if (answer == true)
        co_await _services.preferencesRepair();
    // Asked again after the possible repair, so the log line tells the outcome and not the state
    // before the question.
    commonPrint().log(_services.preferencesRebuilt()
                          ? QStringLiteral("Preferences were rebuilt; stored settings start from defaults")
                          : QStringLiteral("Preferences are unavailable; this session will not be saved"),
                      LogLevel::warning);
}

// True lets attach() go on to the core. An acceptance stored earlier skips the dialog.
QCoro::Task<bool> Bootstrap::disclaimer() {
    Container &container = *_container;
    if (container.read(appSettingProvider).disclaimerAccepted)
        co_return true;
    const bool accepted = co_await _services.showDisclaimer();
    // A refusal runs the whole exit sequence before it returns, and the false result keeps the
    // core from being started meanwhile.
    if (!accepted) {
        co_await _services.handleExit(container);
        co_return false;
    }
    // Changes a copy of the current settings with this one field set, so the other settings stay
    // as they are.
    container.notifier(appSettingProvider).update([](const AppSettingProps &props) {
        return props.copyWith([](AppSettingProps &c) { c.disclaimerAccepted = true; });
    });
    co_return true;
}
