#pragma once

// A damped spring in closed form: the position and velocity at any time are computed directly,
// so an animation driven by it needs no integration and lands on the same values whatever the
// frame rate. SpringDriver runs one on the application clock for the interface.

#include "common/clock.h"

#include <QObject>
#include <QQmlEngine>
#include <optional>

struct SpringDescription {
    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 10.0;
};

struct SpringTolerance {
    double distance = 1e-3;
    double time = 1e-3;
    double velocity = 1e-2;
};

// The spring the editable grid lands a dropped item with: it overshoots and settles.
inline constexpr SpringDescription kLandingSpring{1.0, 180.0, 18.0};
// The spring of the segmented tab bar's thumb (damped almost exactly critically).
inline constexpr SpringDescription kThumbSpring{1.0, 503.551, 44.8799};

class SpringSimulation {
public:
    enum class Damping { Critical, Under, Over };

    SpringSimulation(SpringDescription spring, double start, double end, double velocity,
                     SpringTolerance tolerance = {});

    // Position and velocity t seconds after the start.
    double x(double t) const;
    double dx(double t) const;
    // At rest: within the distance tolerance of the end and slower than the velocity tolerance.
    bool isDone(double t) const;
    Damping damping() const { return _damping; }
    double end() const { return _end; }

private:
    // Displacement from the end.
    double offset(double t) const;
    Damping _damping;
    double _end;
    SpringTolerance _tolerance;
    // Critical: (c1 + c2 t) e^(r t); over: c1 e^(r t) + c2 e^(r2 t); under: e^(r t)(c1 cos w t + c2 sin w t).
    double _r = 0, _r2 = 0, _w = 0, _c1 = 0, _c2 = 0;
};

// Runs a spring on the application clock (or an injected one), one step per frame, and publishes
// its position as `value`. `settled` fires when the spring comes to rest (value is then exactly
// `to`); `stopped` when a run is cut short by stop() or a new run.
class SpringDriver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double mass READ mass WRITE setMass NOTIFY springChanged)
    Q_PROPERTY(double stiffness READ stiffness WRITE setStiffness NOTIFY springChanged)
    Q_PROPERTY(double damping READ damping WRITE setDamping NOTIFY springChanged)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr std::chrono::milliseconds kFrame{16};

    explicit SpringDriver(QObject *parent = nullptr);
    // The clock to run on; nullptr means the application clock.
    void setClock(Clock *clock) { _clock = clock; }

    double mass() const { return _spring.mass; }
    double stiffness() const { return _spring.stiffness; }
    double damping() const { return _spring.damping; }
    void setMass(double v);
    void setStiffness(double v);
    void setDamping(double v);
    void setSpring(SpringDescription spring);
    double value() const { return _value; }
    // Jumps to a value, stopping a run.
    void setValue(double v);
    bool running() const { return _frame.active(); }

    // Springs from the current value to `to` with the given initial velocity (units per second).
    Q_INVOKABLE void animateTo(double to, double velocity = 0);
    Q_INVOKABLE void run(double from, double to, double velocity = 0);
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void springChanged();
    void valueChanged();
    void runningChanged();
    void settled();
    void stopped();

private:
    Clock &clock() const { return _clock ? *_clock : appClock(); }
    void step();
    void publish(double v);

    Clock *_clock = nullptr;
    SpringDescription _spring = kLandingSpring;
    double _value = 0;
    std::optional<SpringSimulation> _simulation;
    std::chrono::milliseconds _startedAt{0};
    TimerHandle _frame;
};
