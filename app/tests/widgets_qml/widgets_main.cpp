// Qt Quick tests of the interface kit. Time is a fake clock the tests move; motion is off.

#include "common/clock.h"
#include "../stepped_animation_driver.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace widgets_qml {

namespace {

FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

class TestClock : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    // Hands the animations' time to the test (advanceAnimations), or back to the wall clock.
    Q_INVOKABLE void holdAnimations(bool hold) {
        if (hold && !_driver) {
            _driver = std::make_unique<SteppedAnimationDriver>();
            _driver->install();
        } else if (!hold && _driver) {
            _driver->uninstall();
            _driver.reset();
        }
    }
    Q_INVOKABLE void advanceAnimations(int ms) {
        if (_driver)
            _driver->step(ms);
    }

private:
    std::unique_ptr<SteppedAnimationDriver> _driver;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        Q_UNUSED(engine);
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<TestClock>("WidgetsTest", 1, 0, "TestClock",
                                                [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestClock; });
    }
};

} // namespace

} // namespace widgets_qml

QUICK_TEST_MAIN_WITH_SETUP(widgets_qml, widgets_qml::Setup)
#include "widgets_main.moc"
