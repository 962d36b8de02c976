/*
 * Checks two kinds of delayed work: settings are stored after a burst of changes has ended, and
 * theme values are set in a frame callback. The fake clock drives the first and a captured list of
 * callbacks the second, so a test picks the moment of each. Preferences are kept in temporary
 * directories and read back through stored(), while each test makes its own container over the
 * shared recording core.
 */
#include "action_test_support.h"

#include "common/app_path.h"
#include "database/preferences.h"
#include "providers/actions/store_action.h"
#include "providers/actions/theme_action.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

class StoreActionTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _temp;
    FakeClock _clock;
    RecordingCore _core;

    // Gives nullopt while nothing is stored, which the burst test relies on to show that no write
    // came early.
    std::optional<Config> stored() {
        const auto json = runTask(preferences().getConfigMap());
        return json ? std::optional<Config>(Config::fromJson(*json)) : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.path();
        const QString temporary = _temp.path();
        // This has to come before the first use of preferences(), so that the store opens in the
        // temporary directories.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});
        setAppClock(&_clock);
    }
    void cleanupTestCase() { setAppClock(nullptr); }

    // A burst of settings changes is stored once, 600 ms after its last call, with the settings
    // of that moment.
    void burstOfChangesIsStoredOnceWithTheLatestSettings() {
        auto container = makeActionContainer(_core);
        auto &store = container->notifier(storeActionProvider);
        for (int i = 1; i <= 10; ++i) {
            container->notifier(windowSettingProvider).update([i](const WindowProps &p) {
                return p.copyWith([i](WindowProps &c) { c.width = 100.0 * i; });
            });
            store.savePreferencesDebounce();
            _clock.advance(50ms);
        }
        QCOMPARE(stored(), std::nullopt);
        // The clock stands at 500 ms and the last save call was at 450 ms, so the write is due at
        // 1050 ms. This change asks for no save of its own, yet it must be stored, because the
        // settings are read when the delay ends.
        container->notifier(windowSettingProvider).update([](const WindowProps &p) {
            return p.copyWith([](WindowProps &c) { c.height = 77; });
        });
        _clock.advance(599ms);
        settleEvents();
        const auto saved = stored();
        QVERIFY(saved);
        QCOMPARE(saved->windowProps.width, 1000.0);
        QCOMPARE(saved->windowProps.height, 77.0);
        QCOMPARE(*saved, container->read(configProvider));
    }

    void themeValuesArriveAfterTheNextFrame() {
        QList<std::function<void()>> frames;
        // Callbacks are collected instead of run, so the values must still be the old ones until
        // the loop below runs them.
        setFrameCallbackScheduler([&frames](std::function<void()> callback) { frames << std::move(callback); });
        setPlatformBrightnessReader([] { return Brightness::dark; });
        auto container = makeActionContainer(_core);
        auto &theme = container->notifier(themeActionProvider);
        theme.updateViewSize(QSizeF(1200, 800));
        theme.updateBrightness();
        QCOMPARE(container->read(viewSizeProvider), QSizeF(0, 0));
        QCOMPARE(container->read(systemBrightnessProvider), Brightness::light);
        for (auto &frame : frames)
            frame();
        QCOMPARE(container->read(viewSizeProvider), QSizeF(1200, 800));
        QCOMPARE(container->read(viewModeProvider), ViewMode::desktop);
        QCOMPARE(container->read(systemBrightnessProvider), Brightness::dark);

        // A frame that comes after the container is gone does nothing.
        frames.clear();
        theme.updateViewSize(QSizeF(10, 10));
        // The callback was scheduled while the container lived and runs after it is gone, so it
        // must notice that and not touch it.
        container.reset();
        for (auto &frame : frames)
            frame();
        // The scheduler refers to the local list, so it must not stay installed after this test.
        setFrameCallbackScheduler({});
        setPlatformBrightnessReader({});
    }
};

QTEST_GUILESS_MAIN(StoreActionTest)
#include "store_action_test.moc"
