// Qt Quick tests of the visual managers around the root view: one state container for every test
// file's engine, a fake main window behind the window service, and a probe to drive both.

#include "common/clock.h"
#include "manager/window_manager.h"
#include "providers/actions/theme_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace managers {

namespace {

FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

Container &testContainer() {
    static Container container;
    return container;
}

struct FakeWindow : WindowOperations {
    bool maximized = false, fullScreen = false, onTop = false;
    QStringList log;
    bool isVisible() const override { return true; }
    bool isMaximized() const override { return maximized; }
    bool isFullScreen() const override { return fullScreen; }
    bool isMinimized() const override { return false; }
    bool isAlwaysOnTop() const override { return onTop; }
    QRect bounds() const override { return {0, 0, 500, 700}; }
    void setBounds(const QRect &) override {}
    void setMinimumSize(const QSize &) override {}
    QList<QRect> screens() const override { return {{0, 0, 1920, 1080}}; }
    void show() override {}
    void hide() override {}
    void focus() override {}
    void setSkipTaskbar(bool) override {}
    void close() override {}
    void setMaximized(bool m) override { maximized = m; log << (m ? "maximize" : "unmaximize"); }
    void setFullScreen(bool f) override { fullScreen = f; log << (f ? "fullScreen" : "leaveFullScreen"); }
    void startMove() override { log << "move"; }
};

FakeWindow &fakeWindow() {
    static FakeWindow window;
    return window;
}

WindowService &windowService() {
    static WindowService *service = new WindowService(fakeWindow(), nullptr, nullptr);
    return *service;
}

class Probe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setViewSize(double width, double height) {
        testContainer().notifier(viewSizeProvider).setValue(QSizeF(width, height));
    }
    Q_INVOKABLE QSizeF viewSize() const { return testContainer().read(viewSizeProvider); }
    Q_INVOKABLE void setVersion(int version) { testContainer().notifier(versionProvider).setValue(version); }
    // The window changes state from outside (the window manager, a keyboard shortcut).
    Q_INVOKABLE void setMaximized(bool maximized) {
        fakeWindow().maximized = maximized;
        windowService().emitEvent(maximized ? WindowEvent::maximize : WindowEvent::unmaximize);
    }
    Q_INVOKABLE void setFullScreen(bool fullScreen) {
        fakeWindow().fullScreen = fullScreen;
        windowService().emitEvent(fullScreen ? WindowEvent::enterFullScreen : WindowEvent::leaveFullScreen);
    }
    // Where the screenshots for review go (build/screenshots).
    Q_INVOKABLE QString screenshotPath(const QString &name) const {
        const QString dir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
        QDir().mkpath(dir);
        return dir + QLatin1Char('/') + name + QStringLiteral(".png");
    }
    // The desktop's preference, as the brightness cell holds it; the theme follows it.
    Q_INVOKABLE void setDark(bool dark) {
        testContainer().notifier(themeSettingProvider).update([](ThemeProps props) {
            props.themeMode = ThemeMode::system;
            return props;
        });
        testContainer().notifier(systemBrightnessProvider).setValue(dark ? Brightness::dark : Brightness::light);
    }
    Q_INVOKABLE bool themeDark() const { return Theme::instance().dark(); }
    // What was done to the window since the last call.
    Q_INVOKABLE QStringList takeWindowLog() { return std::exchange(fakeWindow().log, {}); }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        globalState().setAppEnv(QStringLiteral("pre"));
        // The view size reaches its cell at once instead of after a drawn frame.
        setFrameCallbackScheduler([](std::function<void()> callback) { callback(); });
        windowService();
        qmlRegisterSingletonType<Probe>("ManagersTest", 1, 0, "Probe", [](QQmlEngine *, QJSEngine *) -> QObject * { return new Probe; });
    }
    void qmlEngineAvailable(QQmlEngine *engine) { installStateContainer(*engine, testContainer()); }
};

} // namespace

} // namespace managers

QUICK_TEST_MAIN_WITH_SETUP(managers, managers::Setup)
#include "managers_main.moc"
