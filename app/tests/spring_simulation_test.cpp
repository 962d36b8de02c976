/*
 * Checks spring motion first as a pure function of time in seconds, against closed forms and
 * against the differential equation, then as played by SpringDriver on a clock. The driver gets a
 * FakeClock, so the test decides how much time passes and can compare its value with a plain
 * SpringSimulation read at the same moment. Two signals tell a run that reached its end from one
 * that was stopped.
 */
#include "common/clock.h"
#include "ui/kit/spring_simulation.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>

using namespace std::chrono_literals;
using Expected = std::function<double(double)>;
// Test data columns travel through the meta-type system, so both column types have to be declared.
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(SpringSimulation::Damping)

class SpringSimulationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Springs whose motion from 0 to 1 is known in closed form.
    void followsClosedForm_data() {
        QTest::addColumn<double>("mass");
        QTest::addColumn<double>("stiffness");
        QTest::addColumn<double>("damping");
        QTest::addColumn<SpringSimulation::Damping>("kind");
        QTest::addColumn<Expected>("expected");
        // The kind follows from damping² - 4 * mass * stiffness: 4 - 4 = 0 here, then 9 - 8 = 1, 0
        // - 4 = -4 and 16 - 80 = -64 in the rows below.
        QTest::newRow("critically damped") << 1.0 << 1.0 << 2.0 << SpringSimulation::Damping::Critical
                                           << Expected([](double t) { return 1 - (1 + t) * std::exp(-t); });
        QTest::newRow("over-damped (roots -1, -2)")
            << 1.0 << 2.0 << 3.0 << SpringSimulation::Damping::Over
            << Expected([](double t) { return 1 + std::exp(-2 * t) - 2 * std::exp(-t); });
        QTest::newRow("undamped") << 1.0 << 1.0 << 0.0 << SpringSimulation::Damping::Under
                                  << Expected([](double t) { return 1 - std::cos(t); });
        // m 2, k 10, c 4: decay 1, frequency 2.
        QTest::newRow("under-damped") << 2.0 << 10.0 << 4.0 << SpringSimulation::Damping::Under
                                      << Expected([](double t) {
                                             // The factor 0.5 is decay over frequency; it makes
                                             // the velocity zero at the start.
                                             return 1 - std::exp(-t) * (std::cos(2 * t) + 0.5 * std::sin(2 * t));
                                         });
    }
    void followsClosedForm() {
        QFETCH(double, mass);
        QFETCH(double, stiffness);
        QFETCH(double, damping);
        QFETCH(SpringSimulation::Damping, kind);
        QFETCH(Expected, expected);
        const SpringSimulation s({mass, stiffness, damping}, 0, 1, 0);
        QCOMPARE(s.damping(), kind);
        for (double t : {0.0, 0.1, 0.5, 1.0, 2.5, 7.0}) {
            QVERIFY2(std::abs(s.x(t) - expected(t)) < 1e-9, qPrintable(QString("t=%1").arg(t)));
            const double h = 1e-6;
            // At t = 0 there is no earlier point, so the difference is one-sided and divided by h
            // instead of 2h. Numeric slopes are coarser than the closed form, hence the wider
            // tolerance.
            const double slope = (expected(t + h) - expected(std::max(0.0, t - h))) / (t > 0 ? 2 * h : h);
            QVERIFY2(std::abs(s.dx(t) - slope) < 1e-4, qPrintable(QString("dx t=%1").arg(t)));
        }
    }

    // Starting velocity and an offset end: m x'' + c x' + k x = 0 around the end, from the given start.
    void honoursStartVelocity() {
        for (const SpringDescription &d : {kLandingSpring, kThumbSpring, SpringDescription{1, 2, 3}}) {
            const SpringSimulation s(d, 5, -3, 40);
            QVERIFY(std::abs(s.x(0) - 5) < 1e-9);
            QVERIFY(std::abs(s.dx(0) - 40) < 1e-6);
            for (double t : {0.05, 0.2, 0.6}) {
                const double h = 1e-5;
                // The simulation offers no acceleration, so it is derived from the velocity on
                // both sides of t.
                const double acc = (s.dx(t + h) - s.dx(t - h)) / (2 * h);
                // The spring pulls toward the end at -3, so the displacement is x - (-3) = x + 3.
                // The tolerance grows with the stiffness because the force terms do.
                const double residual = d.mass * acc + d.damping * s.dx(t) + d.stiffness * (s.x(t) + 3);
                QVERIFY2(std::abs(residual) < 1e-3 * d.stiffness, qPrintable(QString::number(residual)));
            }
        }
    }

    // The landing spring overshoots the end and settles; the thumb spring does not overshoot.
    void constantsBehave() {
        const SpringSimulation landing(kLandingSpring, 0, 1, 0);
        QCOMPARE(landing.damping(), SpringSimulation::Damping::Under);
        double peak = 0;
        for (double t = 0; t < 2; t += 0.005)
            peak = std::max(peak, landing.x(t));
        QVERIFY(peak > 1.05);
        QVERIFY(!landing.isDone(0.1));
        QVERIFY(landing.isDone(2.0));

        const SpringSimulation thumb(kThumbSpring, 0, 1, 0);
        QVERIFY(thumb.damping() != SpringSimulation::Damping::Under);
        // The small margin allows for rounding as the thumb approaches 1.
        for (double t = 0; t < 1; t += 0.005)
            QVERIFY(thumb.x(t) <= 1 + 1e-9);
        QVERIFY(thumb.isDone(0.5));
    }

    void driverRunsOnTheClock() {
        FakeClock clock;
        SpringDriver driver;
        driver.setClock(&clock);
        driver.setSpring(kLandingSpring);
        QSignalSpy settled(&driver, &SpringDriver::settled);
        QSignalSpy stopped(&driver, &SpringDriver::stopped);
        driver.run(0, 1);
        QVERIFY(driver.running());
        QCOMPARE(driver.value(), 0.0);

        const SpringSimulation reference(kLandingSpring, 0, 1, 0);
        clock.advance(160ms);
        // 160 ms on the clock is 0.16 s in the simulation.
        QVERIFY(std::abs(driver.value() - reference.x(0.16)) < 1e-12);
        QVERIFY(settled.isEmpty());

        // Far past the end of the motion: one settled signal, the value on the target and no timer
        // left behind.
        clock.advance(5s);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(driver.value(), 1.0);
        QVERIFY(!driver.running());
        QCOMPARE(clock.pendingTimers(), std::size_t(0));

        // A run cut short reports stopped, never settled, and leaves the value where it was.
        driver.run(1, 0);
        clock.advance(48ms);
        const double midway = driver.value();
        driver.stop();
        clock.advance(5s);
        // Both spies span the whole test, so this also shows that the first run, which settled,
        // sent no stopped.
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(driver.value(), midway);
    }
};

QTEST_GUILESS_MAIN(SpringSimulationTest)
#include "spring_simulation_test.moc"
