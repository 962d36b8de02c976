/*
 * Drives the settings through the state container: seeds fill separate cells, configProvider
 * composes the cells into one Config, and SettingsFacade shows single fields to QML and writes
 * them back to their cells. A change therefore travels from a setter or notifier to a cell, to the
 * composed Config and to its listeners, and the last test follows it on to the preference file.
 * The tests build their own containers, while the clock and the debouncer are reached through
 * global functions, so the test that installs a fake clock has to take it out again.
 */
#include "console_capture.h"
#include "task_test_support.h"

#include "common/debouncer.h"
#include "database/preferences.h"
#include "providers/state/cell_index.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/settings_facade.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A stored settings object that differs from the defaults in every cell's part.
Config storedConfig() {
    Config config;
    // Above 2^53, so the id would lose digits if it passed through a double on its way to JSON or
    // QML.
    config.currentProfileId = 1234567890123456789LL;
    config.overrideDns = true;
    config.hotKeyActions = {HotKeyAction{.action = HotAction::mode, .key = 65}};
    config.appSettingProps.minimizeOnExit = false;
    config.appSettingProps.locale = QStringLiteral("ja");
    config.davProps = std::nullopt;
    config.networkProps.systemProxy = false;
    config.vpnProps.ipv6 = true;
    config.themeProps.themeMode = ThemeMode::light;
    config.proxiesStyleProps.sortType = ProxiesSortType::delay;
    config.windowProps.width = 900;
    config.patchDravoConfig.mixedPort = 7899;
    config.excludeSSIDs = {QStringLiteral("Office")};
    return config;
}

} // namespace

class SettingsCellsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function, when the test's local container is already
    // gone, so that work still waiting in the event loop does not run into the next test.
    void cleanup() { settle(); }

    void configComposesTheSeededCells() {
        const Config stored = storedConfig();
        // One seed per settings cell; adding or removing a cell means changing this number.
        QCOMPARE(buildConfigOverrides(stored).size(), std::size_t(12));
        auto container = createAppContainer(AppState{}, stored);
        const Config composed = container->read(configProvider);
        QCOMPARE(composed, stored);
        // Same stored form, key order included; a missing WebDAV part is written back absent.
        QCOMPARE(composed.toJson().dump(), stored.toJson().dump());
        QVERIFY(composed.toJson().at("davProps").is_null());

        // Without seeds every cell starts from the default settings.
        Container empty;
        QCOMPARE(empty.read(configProvider), Config{});
    }

    void onlyUnequalChangesReachTheConfig() {
        auto container = createAppContainer(AppState{}, storedConfig());
        int changes = 0;
        auto sub = container->listen(configProvider, [&](const Config *, const Config &) { ++changes; });

        container->notifier(themeSettingProvider).update([](const ThemeProps &theme) {
            return theme.copyWith([](ThemeProps &c) { c.themeMode = ThemeMode::light; }); // already light
        });
        // The stored value is already true, so this write is equal as well and the counter stays
        // at 0.
        container->notifier(overrideDnsProvider).setValue(true);
        QCOMPARE(changes, 0);

        container->notifier(currentProfileIdProvider).setValue(std::nullopt);
        QCOMPARE(changes, 1);
        QVERIFY(!container->read(configProvider).currentProfileId);
        // at() throws for a missing key, so this also shows that a cleared id stays in the JSON as
        // null.
        QVERIFY(container->read(configProvider).toJson().at("currentProfileId").is_null());

        // Two features changing different fields of one record keep both changes.
        auto &app = container->notifier(appSettingProvider);
        // The updater receives the record as it is now, so the second call starts from the first
        // one's result. The two calls bring the count from 1 to 3.
        app.update([](const AppSettingProps &s) { return s.copyWith([](AppSettingProps &c) { c.autoRun = true; }); });
        app.update([](const AppSettingProps &s) { return s.copyWith([](AppSettingProps &c) { c.openLogs = true; }); });
        QCOMPARE(changes, 3);
        QVERIFY(container->read(configProvider).appSettingProps.autoRun);
        QVERIFY(container->read(configProvider).appSettingProps.openLogs);
    }

    void addingAnExcludedNetworkLeavesTheStartUpRecordAlone() {
        const Config stored = storedConfig();
        auto container = createAppContainer(AppState{}, stored);
        container->notifier(excludeSSIDsProvider).update([](const QList<QString> &names) {
            // QList shares its data until it is written to, so appending to this copy leaves the
            // cell's present list as it was, and the seed that may share it too.
            QList<QString> next = names;
            next.append(QStringLiteral("Cafe"));
            return next;
        });
        QCOMPARE(container->read(configProvider).excludeSSIDs, (QList<QString>{QStringLiteral("Office"), QStringLiteral("Cafe")}));
        QCOMPARE(stored.excludeSSIDs, QList<QString>{QStringLiteral("Office")});
    }

    void settingsSurviveWhenNothingWatchesThem() {
        auto container = createAppContainer(AppState{}, storedConfig());
        container->notifier(networkSettingProvider).update([](const NetworkProps &n) {
            return n.copyWith([](NetworkProps &c) { c.systemProxy = true; });
        });
        {
            // The subscription ends with this block, which leaves the cells with no listener at
            // all.
            auto sub = container->listen(configProvider, [](const Config *, const Config &) {});
        }
        settle(); // an auto-dispose cell would go now and come back from its seed
        // The seed holds false here, so true can come only from a cell that kept the update.
        QVERIFY(container->read(networkSettingProvider).systemProxy);
        QVERIFY(container->read(configProvider).networkProps.systemProxy);
    }

    void facadeWritesOneFieldAndNotifiesOnlyIt() {
        const Config stored = storedConfig();
        auto container = createAppContainer(AppState{}, stored);
        SettingsFacade facade(*container);
        // These three signals belong to fields of one record, appSettingProps. A write to the
        // record touches the source of them all, and the facade has to compare the fields to
        // signal just the one that changed.
        QSignalSpy minimize(&facade, &SettingsFacade::minimizeOnExitChanged);
        QSignalSpy autoRun(&facade, &SettingsFacade::autoRunChanged);
        QSignalSpy locale(&facade, &SettingsFacade::localeChanged);
        QSignalSpy theme(&facade, &SettingsFacade::themeModeChanged);

        QCOMPARE(facade.minimizeOnExit(), false);
        facade.setMinimizeOnExit(true);
        // Comparing the whole record shows that the setter left the other fields alone.
        QCOMPARE(container->read(appSettingProvider),
                 stored.appSettingProps.copyWith([](AppSettingProps &c) { c.minimizeOnExit = true; }));
        QCOMPARE(minimize.count(), 1);
        QCOMPARE(autoRun.count() + locale.count(), 0);
        // The value is already true, so this second write must not signal again.
        facade.setMinimizeOnExit(true);
        QCOMPARE(minimize.count(), 1);

        facade.setLocale(QString()); // follow the system
        QCOMPARE(container->read(appSettingProvider).locale, std::optional<QString>());
        QCOMPARE(locale.count(), 1);

        facade.setThemeMode(QStringLiteral("dark"));
        QCOMPARE(facade.themeMode(), QStringLiteral("dark"));
        QCOMPARE(theme.count(), 1);
        {
            ConsoleCapture console;
            // An unknown name is reported on the console and dropped: the cell stays dark and the
            // signal count stays at 1.
            facade.setThemeMode(QStringLiteral("purple"));
            QVERIFY(console.contains(QStringLiteral("ignored the value \"purple\" for themeMode")));
        }
        QCOMPARE(container->read(themeSettingProvider).themeMode, ThemeMode::dark);
        QCOMPARE(theme.count(), 1);

        facade.setTunEnable(true);
        QCOMPARE(container->read(patchDravoConfigProvider),
                 stored.patchDravoConfig.copyWithTun([](Tun &t) { t.enable = true; }));
    }

    void facadeIdsCrossAsText() {
        auto container = createAppContainer(AppState{}, storedConfig());
        SettingsFacade facade(*container);
        QCOMPARE(facade.currentProfileId(), QStringLiteral("1234567890123456789"));
        // The id is 2^53 + 1. As a double it would round to 9007199254740992, which is why ids
        // cross as text.
        facade.setCurrentProfileId(QStringLiteral("9007199254740993")); // beyond a JavaScript number
        QCOMPARE(container->read(currentProfileIdProvider), std::optional<qint64>(9007199254740993LL));
        {
            ConsoleCapture console;
            // Text that is a number only at its start is refused as a whole, not read as 12, and
            // the earlier id stays.
            facade.setCurrentProfileId(QStringLiteral("12abc"));
        }
        QCOMPARE(container->read(currentProfileIdProvider), std::optional<qint64>(9007199254740993LL));
        // Empty text stands for no profile.
        facade.setCurrentProfileId(QString());
        QCOMPARE(container->read(currentProfileIdProvider), std::optional<qint64>());
    }

    void qmlBindingsFollowOneSettingAndWriteThroughSetters() {
        auto container = createAppContainer(AppState{}, storedConfig());
        // The type has to be registered before the component imports Ostrel.State, and the
        // container installed before create(), because the bindings read Settings while the object
        // is being created.
        registerSettingsFacade();
        QQmlEngine engine;
        installStateContainer(engine, *container);
        QQmlComponent component(&engine);
        // The counter is a plain JavaScript object: raising its reads field sends no change
        // signal, so the theme binding can count its own evaluations without triggering itself.
        component.setData("import QtQml\nimport Ostrel.State 1.0\nQtObject {\n"
                          "  property var counter: ({ reads: 0 })\n"
                          "  property string theme: { counter.reads++; return Settings.themeMode }\n"
                          "  function themeReads() { return counter.reads }\n"
                          "  property bool minimize: Settings.minimizeOnExit\n"
                          "  function toggle() { Settings.setMinimizeOnExit(!minimize) }\n}",
                          QUrl());
        // Declared after the engine and the container, so it is destroyed before them.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("theme").toString(), QStringLiteral("light"));
        QCOMPARE(object->property("minimize").toBool(), false);
        auto themeReads = [&] {
            QVariant reads;
            // An untyped QML function returns a QVariant, so the return argument must have that
            // type.
            QMetaObject::invokeMethod(object.get(), "themeReads", Q_RETURN_ARG(QVariant, reads));
            return reads.toInt();
        };
        const int readsBefore = themeReads();
        // The engine may evaluate a binding more than once during creation, so the later check
        // compares with this count and not with 1.
        QVERIFY(readsBefore >= 1);

        // toggle() writes to Settings and not to its own minimize property; assigning to that
        // property would break its binding.
        QMetaObject::invokeMethod(object.get(), "toggle");
        QCOMPARE(object->property("minimize").toBool(), true);
        QVERIFY(container->read(appSettingProvider).minimizeOnExit);
        QCOMPARE(themeReads(), readsBefore); // another setting: no re-evaluation

        container->notifier(themeSettingProvider).update([](const ThemeProps &t) {
            return t.copyWith([](ThemeProps &c) { c.themeMode = ThemeMode::system; });
        });
        QCOMPARE(object->property("theme").toString(), QStringLiteral("system"));
    }

    // The chain the application runs: a facade setter changes a cell, configProvider changes, its
    // listener asks for the debounced save, and the store gets the settings of the moment the
    // window ends, once.
    void aChangeReachesThePreferenceStoreThroughTheDebouncedSave() {
        FakeClock clock;
        // Installed before the first debounced call, so that the save window runs on the fake
        // clock.
        setAppClock(&clock);
        QTemporaryDir dir;
        Preferences prefs(Preferences::fileOptions({dir.filePath(QStringLiteral("shared_preferences.json"))}));
        QVERIFY(prefs.isInitNow());

        auto container = createAppContainer(AppState{}, storedConfig());
        int saves = 0;
        auto saver = container->listen(configProvider, [&](const Config *, const Config &) {
            debouncer().call(FunctionTag::savePreferences, [&]() -> QCoro::Task<bool> {
                ++saves;
                // The settings are read when the save runs, not when it is asked for, so one save
                // carries the three changes below.
                return prefs.saveConfig(container->read(configProvider));
            });
        });
        SettingsFacade facade(*container);
        facade.setAutoRun(true);
        clock.advance(300ms);
        facade.setMixedPort(7777);
        facade.setMode(QStringLiteral("global"));
        // The changes at 300 ms restart the 600 ms window, which now ends at 900. This step stops
        // at 899, with nothing saved yet.
        clock.advance(599ms);
        settle();
        QCOMPARE(saves, 0);
        QVERIFY(!prefs.getConfigMapNow());
        clock.advance(1ms);
        // The window has ended, but the save is asynchronous, so the event loop has to turn until
        // the store holds the settings.
        QTRY_VERIFY(prefs.getConfigMapNow().has_value());
        QCOMPARE(saves, 1);

        const Config saved = Config::realFromJson(*prefs.getConfigMapNow());
        QCOMPARE(saved, container->read(configProvider));
        QVERIFY(saved.appSettingProps.autoRun);
        QCOMPARE(saved.patchDravoConfig.mixedPort, 7777);
        QCOMPARE(saved.patchDravoConfig.mode, Mode::global);
        // The clock is a local object, so the global pointer to it must be cleared before the test
        // returns.
        setAppClock(nullptr);
    }
};

QTEST_GUILESS_MAIN(SettingsCellsTest)
#include "settings_cells_test.moc"
