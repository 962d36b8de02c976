#pragma once

// The two start-up phases. Phase one (init) runs before the root view exists: the colour seeds, the
// package information, the single-instance lock, the stored-data conversion, the state container,
// the profiles, the interface language and the hidden window. Phase two (attach) runs once, from a
// queued call after the root view exists: tray, background checks, the window shown or hidden,
// the damaged-preferences dialog, the first-run disclaimer, the core and the stored running state.
//
// Every outside effect goes through StartupServices, whose defaults are the real ones, so a test
// drives both phases with fakes.

#include "database/database_recovery.h"
#include "models/config.h"
#include "models/profile.h"
#include "providers/state/global_state.h"
#include "ui/kit/theme_cells.h"

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class Container;

struct StartupServices {
    // ---- phase one ----
    std::function<QCoro::Task<DynamicColorSeeds>()> readDynamicColor;
    std::function<PackageInfo()> readPackageInfo;
    // Takes the single-instance lock; false when another process holds it.
    std::function<bool()> acquireLock;
    // Ends the process with the code (QCoreApplication::exit).
    std::function<void(int)> exitProcess;
    // Converts older stored data and answers the settings to start with.
    std::function<QCoro::Task<Config>()> migrate;
    std::function<QCoro::Task<QList<Profile>>()> queryProfiles;
    // Removes what failed writes left of profiles (after the conversion, which adds files first).
    std::function<QCoro::Task<>()> clearLeftoverFiles;
    // What opening the database did with a damaged file, once it has been opened; empty: nothing.
    std::function<std::optional<DatabaseRecoveryReport>()> takeDatabaseRecovery;
    // Loads the interface language: the stored locale name, else the system's.
    std::function<void(const std::optional<QString> &storedLocale)> loadLocale;
    // Opens the window hidden (asks for the lock again). Empty: there is no window service.
    std::function<QCoro::Task<>(int osVersion, WindowProps props)> initWindow;

    // ---- phase two ----
    std::function<QCoro::Task<>(Container &)> updateTray;
    std::function<QCoro::Task<>(Container &)> autoUpdateProfiles;
    std::function<QCoro::Task<>(Container &)> autoCheckUpdate;
    // Empty: the platform has no launch-at-login service.
    std::function<QCoro::Task<>(bool wanted)> updateAutoLaunch;
    // Empty: there is no window service.
    std::function<QCoro::Task<>()> showWindow;
    std::function<QCoro::Task<>()> hideWindow;
    std::function<QCoro::Task<bool>()> preferencesIsInit;
    std::function<QCoro::Task<bool>()> preferencesRepair;
    std::function<bool()> preferencesRebuilt;
    // Where the unreadable settings files were put aside.
    std::function<QStringList()> preferencesKeptFiles;
    // A confirm/cancel message: true when confirmed.
    std::function<QCoro::Task<std::optional<bool>>(QString title, QString text)> showMessage;
    // A message with only a confirm button.
    std::function<QCoro::Task<>(QString title, QString text)> showNotice;
    std::function<QCoro::Task<bool>()> showDisclaimer;
    std::function<QCoro::Task<>(Container &)> handleExit;
    std::function<QCoro::Task<>(Container &)> startCore;
    std::function<QCoro::Task<>(Container &)> initStatus;
    std::function<void(Container &)> checkPermissions;

    // The process-wide services; window operations only when a window exists.
    static StartupServices platform(bool withWindow);
};

class Bootstrap {
public:
    explicit Bootstrap(StartupServices services);
    ~Bootstrap();

    // Phase one. Answers the state container (also stored in globalState), or none when this
    // process is not the single instance (it has asked to end with exit code 0 then).
    QCoro::Task<Container *> init(int osVersion);
    // Phase two; does nothing once it has completed.
    QCoro::Task<> attach();

    Container *container() const { return _container.get(); }
    // For tests: hands the container to the caller.
    std::unique_ptr<Container> takeContainer() { return std::move(_container); }

private:
    QCoro::Task<> reportDatabaseRecovery();
    QCoro::Task<> repairPreferences();
    // False when the disclaimer was refused (the exit sequence has run).
    QCoro::Task<bool> disclaimer();

    StartupServices _services;
    std::unique_ptr<Container> _container;
    std::optional<DatabaseRecoveryReport> _databaseRecovery;
};

// What the user is told of a recovered database: where the damaged file was kept, what could be
// copied from it or that nothing could, and the profile files that were added again.
QString databaseRecoveryText(const DatabaseRecoveryReport &report, const AppLocalizations &l10n);

// The profile actions start-up relies on: the due profile updates, and adding the subscription a
// confirmed deep link names (ends when the add has ended; it reports its own failures).
QCoro::Task<> autoUpdateProfiles(Container &container);
QCoro::Task<> addProfileFromUrl(Container &container, QString url);

// The initial runtime state of the application.
AppState initialAppState(int osVersion);
