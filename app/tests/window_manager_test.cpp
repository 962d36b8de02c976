/*
 * Tests window showing, geometry, caption and autostart logic, and a few system helpers, without a
 * real window or real waiting. Calls go from Window or the caption controller through
 * WindowService to a FakeWindow, which records them. The fake emits no events, so a test sends
 * them itself through the service after changing the fake's state. Delays pass when the test
 * advances the shared fake clock; work that finishes in the event loop then needs processEvents or
 * a QTRY check.
 */
#include "manager/hotkey_manager.h"
#include "manager/system.h"
#include "manager/window_manager.h"
#include "ui/views/managers/window_caption_controller.h"
#include "fake_program.h"
#include "console_capture.h"
#include "providers/container.h"
#include "providers/state/settings.h"
#include "task_test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Setters change the state that the getters report, and most add a word to the log, so a test can
// check both the result and the order of calls. focus and setSkipTaskbar leave no log entry: an
// empty log says nothing about them.
struct FakeWindow : WindowOperations {
    bool visible = false, maximized = false, fullScreen = false, minimized = false, onTop = false;
    QRect geometry{100, 100, 800, 600};
    QList<QRect> screenAreas{{0, 0, 1920, 1080}};
    // Empty until the first call, so a test can tell "never set" from "set to false".
    std::optional<bool> skipTaskbar;
    QStringList log;

    bool isVisible() const override { return visible; }
    bool isMaximized() const override { return maximized; }
    bool isFullScreen() const override { return fullScreen; }
    bool isMinimized() const override { return minimized; }
    bool isAlwaysOnTop() const override { return onTop; }
    QRect bounds() const override { return geometry; }
    void setBounds(const QRect &b) override { geometry = b; log << "bounds"; }
    void setMinimumSize(const QSize &) override { log << "minimum"; }
    QList<QRect> screens() const override { return screenAreas; }
    void show() override { visible = true; log << "show"; }
    void hide() override { visible = false; log << "hide"; }
    void focus() override {}
    void setSkipTaskbar(bool skip) override { skipTaskbar = skip; }
    void close() override { log << "close"; }
    void setMaximized(bool m) override { maximized = m; log << (m ? "maximize" : "unmaximize"); }
    void setFullScreen(bool f) override { fullScreen = f; log << (f ? "fullScreen" : "leaveFullScreen"); }
    void startMove() override { log << "move"; }
};

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private:
    FakeClock _clock;

private Q_SLOTS:
    void init() { setAppClock(&_clock); }
    // Runs after a failed test too, so the next one does not inherit its global state. The clock
    // itself is not rewound: tests may count on elapsed time only.
    void cleanup() {
        globalState().resetForTest();
        setAppClock(nullptr);
    }

    // The window is hidden 500 ms after its show, and the taskbar entry stays for now; after 500
    // ms more it goes. The last check polls because the change may need a turn of the event loop.
    void taskbarEntrySettlesAfterAShow() {
        FakeWindow window;
        WindowService service(window, nullptr, nullptr);
        Window win(service, _clock);
        runTask(win.show());
        QCOMPARE(window.skipTaskbar, std::optional<bool>(false));
        _clock.advance(500ms);
        runTask(win.hide());
        QVERIFY(!window.visible);
        QCOMPARE(window.skipTaskbar, std::optional<bool>(false)); // still within the settle delay
        _clock.advance(500ms);
        QTRY_COMPARE(window.skipTaskbar, std::optional<bool>(true));

        // A show in between keeps the entry.
        runTask(win.show());
        _clock.advance(200ms);
        runTask(win.hide());
        runTask(win.show());
        // Far longer than the waits above, so a removal left pending by the hide would have fired
        // by now. The event loop turn after it lets such late work show itself.
        _clock.advance(2s);
        QCoreApplication::processEvents();
        QCOMPARE(window.skipTaskbar, std::optional<bool>(false));
        QVERIFY(window.visible);

        // Two quick toggles: the second sees what the first left.
        auto first = win.toggle();
        // Started before the first is waited for. The window is visible, so the pair must log
        // hide, then show; if both had acted on the state at the start, the log would end in two
        // hides.
        auto second = win.toggle();
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(window.log.mid(window.log.size() - 2), (QStringList{"hide", "show"}));
    }

    void geometryIsCapturedOnceWhenMovesStop() {
        FakeWindow window;
        WindowService service(window, nullptr, nullptr);
        Window win(service, _clock);
        globalState().setWindowPort(&win);
        Container container;
        WindowManager manager(service, {}, _clock);
        manager.start(container);

        // Five moves of (10, 5) take the corner from (100, 100) to (150, 125). The pauses of 50 ms
        // are shorter than the capture delay, so each move puts the capture off.
        for (int i = 0; i < 5; ++i) {
            window.geometry.translate(10, 5);
            service.emitEvent(WindowEvent::move);
            _clock.advance(50ms);
        }
        QCOMPARE(container.read(windowSettingProvider).width, 0.0); // not yet: still moving
        // Now 120 ms have passed since the last move, enough for one capture of the final place.
        _clock.advance(70ms);
        WindowProps saved = container.read(windowSettingProvider);
        QCOMPARE(saved.width, 800.0);
        QCOMPARE(saved.height, 600.0);
        QCOMPARE(saved.left, std::optional<double>(150));
        QCOMPARE(saved.top, std::optional<double>(125));

        // A maximise within the delay drops the pending capture; one while maximised gives none.
        window.geometry = QRect(0, 0, 1920, 1080);
        service.emitEvent(WindowEvent::resize);
        // Too short for the resize to be captured, so the maximise still finds it pending.
        // Otherwise the full 1920 x 1080 would be saved as the normal size.
        _clock.advance(60ms);
        window.maximized = true;
        service.emitEvent(WindowEvent::maximize);
        _clock.advance(200ms);
        service.emitEvent(WindowEvent::resize);
        _clock.advance(200ms);
        QCOMPARE(container.read(windowSettingProvider), saved);
        QVERIFY(!win.captureNormalGeometry(saved));

        // Restored at the next start onto the screen that still exists, else centred.
        FakeWindow next;
        WindowService nextService(next, nullptr, nullptr);
        Window nextWindow(nextService, _clock);
        nextWindow.init(saved, [] { return true; });
        QCOMPARE(next.geometry, QRect(150, 125, 800, 600));
        // The saved corner (150, 125) is on no screen now. Centred on this one, the window goes to
        // x = 1920 + 240 = 2160 and y = 212, with its size kept.
        next.screenAreas = {QRect(1920, 0, 1280, 1024)}; // the first monitor is gone
        nextWindow.init(saved, [] { return true; });
        QCOMPARE(next.geometry, QRect(1920 + (1280 - 800) / 2, (1024 - 600) / 2, 800, 600));
        // Nothing recorded: 680 x 580, centred.
        nextWindow.init(WindowProps{}, [] { return true; });
        QCOMPARE(next.geometry.size(), QSize(680, 580));
        manager.stop();
    }

    void captionFollowsTheWindowAndTogglesMaximised() {
        FakeWindow window;
        window.maximized = true;
        window.onTop = true;
        WindowService service(window, nullptr, nullptr);
        QCOMPARE(WindowService::current(), &service);
        auto caption = std::make_unique<WindowCaptionController>(&service);
        // The window's state when the controller is made.
        QCOMPARE(caption->value(), (WindowCaptionState{true, true, false}));

        caption->toggleMaximized();
        QCOMPARE(window.log, QStringList{"unmaximize"});
        service.emitEvent(WindowEvent::unmaximize);
        service.emitEvent(WindowEvent::enterFullScreen);
        QCOMPARE(caption->value(), (WindowCaptionState{true, false, true}));
        // Full screen is left, not maximised.
        window.fullScreen = true;
        // The enterFullScreen event above changed only the caption's value, so the fake's own flag
        // was set by hand.
        window.log.clear();
        caption->toggleMaximized();
        QCOMPARE(window.log, QStringList{"leaveFullScreen"});
        // No event has told of leaving full screen, yet this call must already maximise: the
        // choice cannot wait for one.
        caption->toggleMaximized();
        QCOMPARE(window.log, (QStringList{"leaveFullScreen", "maximize"}));
        caption->startDrag();
        QCOMPARE(window.log.last(), QStringLiteral("move"));

        // Gone: events find no listener.
        caption.reset();
        service.emitEvent(WindowEvent::maximize);
    }

    void secondInstanceEndsWithoutTouchingTheWindow() {
        FakeWindow window;
        WindowService service(window, nullptr, nullptr);
        Window win(service, _clock);
        std::optional<int> exitCode;
        // Replaces the real exit, which would end the whole test run.
        win.exitProcess = [&](int code) { exitCode = code; };
        // The callback answers false here, where the other tests answer true to let init go on to
        // place the window.
        win.init(WindowProps{.width = 900, .height = 700}, [] { return false; });
        QCOMPARE(exitCode, std::optional<int>(0));
        QVERIFY(window.log.isEmpty());
    }

    void launchAtLoginFollowsTheSettingDebounced() {
        FakeWindow window;
        WindowService service(window, nullptr, nullptr);
        QList<bool> updates;
        Container container;
        WindowManager manager(service,
                              {.updateAutoLaunch = [&](bool on) -> QCoro::Task<> {
                                   updates << on;
                                   co_return;
                               }},
                              _clock);
        manager.start(container);
        auto set = [&](bool on) {
            container.notifier(appSettingProvider).update([on](AppSettingProps p) {
                p.autoLaunch = on;
                return p;
            });
        };
        set(true);
        _clock.advance(200ms);
        set(false);
        _clock.advance(200ms);
        set(true);
        // The changes before came 200 ms apart, too close for the debounce to let them through.
        // After this pause only the last value, true, is passed on, once.
        _clock.advance(600ms);
        QCoreApplication::processEvents();
        QCOMPARE(updates, QList<bool>{true});
        set(true); // unchanged: nothing
        _clock.advance(1s);
        QCOMPARE(updates, QList<bool>{true});
        manager.stop();
    }

    void homeDirectoryAccessAndVersion() {
        QTemporaryDir dir;
        FakePrograms fakes(dir.path());
        const QString chmod = fakes.add("chmod", "echo ' denied ' >&2; exit 1");
        // The spaces and quotes prove that the path reaches the program as one argument, not split
        // or altered by a shell.
        const QString home = dir.path() + "/home with 'quotes'";
        QProcessEnvironment environment;
        environment.insert("USER", "kyv");
        System system(commandRunner(), chmod, environment);
        ConsoleCapture console;
        runTask(system.grantHomeDirAccess(home));
        QCOMPARE(fakes.calls("chmod"), (QList<QStringList>{{"-R", "u+rwX", "--", home}}));
        QVERIFY(console.contains("chmod +a exited with 1: denied"));
        // No user: nothing runs.
        System nobody(commandRunner(), chmod, QProcessEnvironment());
        runTask(nobody.grantHomeDirAccess(home));
        QCOMPARE(fakes.calls("chmod").size(), 1);
        QCOMPARE(System::majorVersion("12", "6.1.0-18-amd64"), 12);
        // With the first text empty, the number before the first dot of the second counts: 6.
        QCOMPARE(System::majorVersion("", "6.1.0-18-amd64"), 6);
        QVERIFY(!system.didCrashOnPreviousExecution());
    }
};

QTEST_MAIN(WindowManagerTest)
#include "window_manager_test.moc"
