// Qt Quick tests of the interface kit. Time is a fake clock the tests move; motion is off.

#include "common/clock.h"
#include "ui/control_style.h"
#include "ui/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

namespace {

// One clock serves both the application and TestClock, so a step made in QML is seen by the code
// under test. As a function static it exists from first use until the program exits.
FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

class TestClock : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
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
        // This slot runs for each new engine, but type registration holds for the whole process,
        // so only the first call registers.
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<TestClock>("WidgetsTest", 1, 0, "TestClock",
                                                [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestClock; });
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(widgets_qml, Setup)
#include "main.moc"
