/*
 * Drives the desktop managers through hand-fed inputs and checks what they publish to the
 * container's providers. A slot that needs state builds its own Container and manager, calls
 * start, plays the platform's part (network reports, suspend signals, portal settings), then reads
 * the providers back. Time comes from a fake clock and queued work from drain, so nothing waits in
 * real time. Decoding, clamping and text rules are checked as plain functions.
 */
#ifndef Q_MOC_RUN
#include "common/shared_future.h"
#endif
#include "manager/app_state_manager.h"
#include "manager/connectivity_manager.h"
#include "manager/system_brightness.h"
#include "providers/actions/theme_action.h"
#include "ui/kit/theme_cells.h"
#include "plugins/wifi_ssid_manager.h"
#include "providers/container.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "task_test_support.h"

#include <channel/channel_messenger.h>

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Keeps the listener it is handed so a test can call it directly as if the platform had reported a
// change. After cancel it holds an empty one.
struct FakeSource : ConnectivitySource {
    Listener listener;
    void listen(Listener l) override { listener = std::move(l); }
    void cancel() override { listener = {}; }
};

// Runs several passes because handling one event, such as a resumed coroutine, can queue another
// that a single pass may leave behind.
void drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class DesktopManagersTest : public QObject {
    Q_OBJECT

private:
    // One instance serves the whole run and is not reset between slots, so tests advance it by
    // steps and do not rely on an absolute time.
    FakeClock _clock;

private Q_SLOTS:
    // QTest calls init before each test function and data row, so managers built inside a slot
    // find the fake clock already installed.
    void init() { setAppClock(&_clock); }
    void cleanup() { setAppClock(nullptr); }

    void laterSsidReadWinsAndNamesAreReadOnlyWhenNeeded() {
        Container container;
        FakeSource source;
        QList<SharedFuture<std::optional<QString>>> reads;
        // Each call parks an unfinished future in the list, which lets the test choose when, and
        // in which order, the reads finish.
        ConnectivityManager manager(source, [&]() -> QCoro::Task<std::optional<QString>> {
            SharedFuture<std::optional<QString>> read;
            reads << read;
            co_return co_await read;
        });
        manager.start(container);
        auto ssid = [&] { return container.read(currentSSIDProvider); };

        source.listener({ConnectivityKind::wifi});
        QCOMPARE(reads.size(), 0); // nothing excluded: no read
        container.notifier(excludeSSIDsProvider).setValue({"Cafe"});
        drain();
        QCOMPARE(reads.size(), 1); // the first exclusion starts one

        // A second report while the first read is still pending starts another at once, without a
        // drain. Two reads are now in flight.
        source.listener({ConnectivityKind::wifi});
        QCOMPARE(reads.size(), 2);
        reads[1].complete(QStringLiteral("Home"));
        drain();
        reads[0].complete(QStringLiteral("Cafe")); // older, finishing last: dropped
        drain();
        QCOMPARE(ssid(), std::optional<QString>("Home"));

        // With no wifi among the kinds there is no name to read: the count stays at 2 and the
        // stored name is cleared.
        source.listener({ConnectivityKind::ethernet, ConnectivityKind::vpn});
        drain();
        QCOMPARE(reads.size(), 2);
        QCOMPARE(ssid(), std::nullopt);
        manager.stop();
    }

    void permissionCodesAreDecoded() {
        QCOMPARE(WifiSsidManager::decodePermission(0), WifiSsidPermission::granted);
        QCOMPARE(WifiSsidManager::decodePermission(1), WifiSsidPermission::denied);
        // A nil reply counts as denied, the same as code 1.
        QCOMPARE(WifiSsidManager::decodePermission(ChannelValue()), WifiSsidPermission::denied);
        QCOMPARE(WifiSsidManager::decodePermission(2), WifiSsidPermission::permanentlyDenied);
        try {
            // Codes 0 to 2 are the accepted range. The first one past it must throw, with the
            // rejected value carried in the details.
            WifiSsidManager::decodePermission(3);
            QFAIL("3 was accepted");
        } catch (const ChannelCallException &e) {
            QCOMPARE(e.error().code, QStringLiteral("INVALID_PERMISSION_STATE"));
            QCOMPARE(e.error().details, ChannelValue(3));
        }
        // Over the channel: a nil name is none.
        ChannelMessenger messenger;
        MethodChannel host(messenger.host(), "wifi_ssid");
        // Answers whatever method is called with an empty success, so one handler covers both the
        // missing name and the missing permission code.
        host.setMethodCallHandler([](const MethodCall &, const MethodResult &r) { r.success(); });
        WifiSsidManager wifi(messenger.app());
        QCOMPARE(runTask(wifi.getSsid()), std::nullopt);
        QCOMPARE(runTask(wifi.checkPermission()), WifiSsidPermission::denied);
    }

    void suspendBurstRestartsTheListenerOnce() {
        Container container;
        QStringList calls;
        AppStateManager manager({.stopListener = [&]() -> QCoro::Task<bool> {
                                     calls << "stop";
                                     co_return true;
                                 },
                                 .startListener = [&]() -> QCoro::Task<bool> {
                                     calls << "start";
                                     co_return true;
                                 }});
        manager.start(container);
        // Not running: nothing.
        manager.onSuspend(true);
        // Longer than the 600 ms wait tested below, so a stop scheduled by mistake would have
        // shown up here.
        _clock.advance(1s);
        drain();
        QVERIFY(calls.isEmpty());

        // A run time value is what makes the manager treat the app as running.
        container.notifier(runTimeProvider).setValue(qint64(1));
        const int checks = container.read(checkIpNumProvider);
        // The signals come at 0, 200 and 400 ms. Each one restarts the wait, so nothing has
        // happened at 999 ms and the stop runs at 1000 ms, 600 ms after the last signal.
        manager.onSuspend(true);
        _clock.advance(200ms);
        manager.onSuspend(false);
        _clock.advance(200ms);
        manager.onSuspend(true);
        _clock.advance(599ms);
        QVERIFY(calls.isEmpty());
        _clock.advance(1ms);
        drain();
        // The last signal decides: it was a suspend, so the listener is stopped once and the
        // resume in between leaves no start behind.
        QCOMPARE(calls, QStringList{"stop"});
        QCOMPARE(container.read(checkIpNumProvider), checks + 1);
        manager.stop();
    }

    void portalBrightnessValues_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<Brightness>>("expected");
        QTest::newRow("dark") << QVariant(1u) << std::optional(Brightness::dark);
        QTest::newRow("light") << QVariant(2u) << std::optional(Brightness::light);
        QTest::newRow("no preference") << QVariant(0u) << std::optional<Brightness>();
        QTest::newRow("unknown") << QVariant(7u) << std::optional<Brightness>();
        // Portal replies can arrive as a variant inside a variant, so the value has to be
        // unwrapped through more than one level.
        QTest::newRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
                                       << std::optional(Brightness::dark);
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << std::optional<Brightness>();
    }
    void portalBrightnessValues() {
        QFETCH(QVariant, value);
        QFETCH(std::optional<Brightness>, expected);
        QCOMPARE(SystemBrightness::brightnessOfPortalValue(value), expected);
    }

    // The desktop switching to dark while running reaches the brightness cell, and the look.
    void brightnessFollowsTheDesktopLive() {
        // Runs frame callbacks immediately, so provider changes can be read on the very next line.
        setFrameCallbackScheduler([](std::function<void()> callback) { callback(); });
        Container container;
        // No connection exists under this name, so no real desktop signal can interfere and the
        // changes below are delivered by hand.
        SystemBrightness brightness(QDBusConnection(QStringLiteral("no bus")));
        AppStateManager manager({.brightness = &brightness});
        manager.start(container);
        QCOMPARE(container.read(systemBrightnessProvider), Brightness::light);

        const QString ns = QStringLiteral("org.freedesktop.appearance");
        // Same namespace and same value as the dark setting but another key, which must be
        // ignored.
        brightness.onSettingChanged(ns, QStringLiteral("accent-color"), QDBusVariant(1u));
        QCOMPARE(container.read(systemBrightnessProvider), Brightness::light);
        brightness.onSettingChanged(ns, QStringLiteral("color-scheme"), QDBusVariant(1u));
        QCOMPARE(container.read(systemBrightnessProvider), Brightness::dark);
        QVERIFY(container.read(themeLookProvider).scheme.dark);
        // "No preference" falls back to the palette (light here).
        brightness.onSettingChanged(ns, QStringLiteral("color-scheme"), QDBusVariant(0u));
        QCOMPARE(container.read(systemBrightnessProvider), Brightness::light);

        manager.stop();
        // After stop, a further change to dark must no longer reach the provider.
        brightness.onSettingChanged(ns, QStringLiteral("color-scheme"), QDBusVariant(1u));
        QCOMPARE(container.read(systemBrightnessProvider), Brightness::light);
        setFrameCallbackScheduler({});
    }

    // The result is kept within 0.8 and 1.4. When the custom scale is enabled it is used;
    // otherwise the second argument is, so 1.7 becomes 1.4 and the 1.2 is ignored.
    void textScaleIsClamped() {
        QCOMPARE(effectiveTextScale({.enable = true, .scale = 2.0}, 1.0), 1.4);
        QCOMPARE(effectiveTextScale({.enable = true, .scale = 0.5}, 1.0), 0.8);
        QCOMPARE(effectiveTextScale({.enable = false, .scale = 1.2}, 1.7), 1.4);
        QCOMPARE(effectiveTextScale({.enable = false, .scale = 1.2}, 1.1), 1.1);
    }

    void ribbonNamesTheEnvironment() {
        QCOMPARE(AppEnvRules::ribbonText("pre"), QStringLiteral("PRE"));
        // A null QString compares equal to an empty one, so this accepts either as no ribbon.
        QCOMPARE(AppEnvRules::ribbonText("release"), QString());
    }
};

QTEST_MAIN(DesktopManagersTest)
#include "desktop_managers_test.moc"
