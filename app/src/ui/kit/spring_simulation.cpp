/*
 * Solves a damped spring once, at construction, and then evaluates position and velocity directly
 * for a given time. The driver holds one such solution per run and evaluates it at the time
 * elapsed since the start, so a late frame skips ahead instead of slowing the motion. The spring
 * settings are copied into the solution when a run begins, so changing them affects the next run
 * only. A run ends either by coming to rest, which signals settled, or by being cut short, which
 * signals stopped.
 */
#include "ui/kit/spring_simulation.h"

#include <cmath>

SpringSimulation::SpringSimulation(SpringDescription spring, double start, double end, double velocity,
                                   SpringTolerance tolerance)
    : _end(end), _tolerance(tolerance) {
    const double m = spring.mass, k = spring.stiffness, c = spring.damping;
    const double x0 = start - end;
    const double discriminant = c * c - 4 * m * k;
    // The discriminant is measured against the size of its own terms, because rounding seldom
    // leaves an exact zero and the overdamped branch divides by a root difference that vanishes
    // there. The landing spring gives 324 - 720 = -396, so it is underdamped with _r = -9 and _w
    // about 9.95.
    if (std::abs(discriminant) <= 1e-12 * (c * c + 4 * m * k)) {
        _damping = Damping::Critical;
        _r = -c / (2 * m);
        _c1 = x0;
        _c2 = velocity - _r * x0;
    } else if (discriminant > 0) {
        _damping = Damping::Over;
        _r = (-c - std::sqrt(discriminant)) / (2 * m);
        _r2 = (-c + std::sqrt(discriminant)) / (2 * m);
        _c2 = (velocity - _r * x0) / (_r2 - _r);
        _c1 = x0 - _c2;
    } else {
        _damping = Damping::Under;
        _w = std::sqrt(-discriminant) / (2 * m);
        _r = -c / (2 * m);
        _c1 = x0;
        _c2 = (velocity - _r * x0) / _w;
    }
}

double SpringSimulation::offset(double t) const {
    switch (_damping) {
    case Damping::Critical:
        return (_c1 + _c2 * t) * std::exp(_r * t);
    case Damping::Over:
        return _c1 * std::exp(_r * t) + _c2 * std::exp(_r2 * t);
    case Damping::Under:
        break;
    }
    return std::exp(_r * t) * (_c1 * std::cos(_w * t) + _c2 * std::sin(_w * t));
}

double SpringSimulation::x(double t) const { return _end + offset(t); }

double SpringSimulation::dx(double t) const {
    switch (_damping) {
    case Damping::Critical: {
        const double e = std::exp(_r * t);
        return _r * (_c1 + _c2 * t) * e + _c2 * e;
    }
    case Damping::Over:
        return _c1 * _r * std::exp(_r * t) + _c2 * _r2 * std::exp(_r2 * t);
    case Damping::Under:
        break;
    }
    const double e = std::exp(_r * t);
    const double cs = std::cos(_w * t), sn = std::sin(_w * t);
    return e * (_r * (_c1 * cs + _c2 * sn) + _w * (_c2 * cs - _c1 * sn));
}

// Both tests are needed: an oscillating spring crosses the end at speed, and stands still for an
// instant at its farthest point.
bool SpringSimulation::isDone(double t) const {
    return std::abs(offset(t)) < _tolerance.distance && std::abs(dx(t)) < _tolerance.velocity;
}

SpringDriver::SpringDriver(QObject *parent) : QObject(parent) {}

void SpringDriver::setMass(double v) {
    if (v == _spring.mass)
        return;
    _spring.mass = v;
    Q_EMIT springChanged();
}

void SpringDriver::setStiffness(double v) {
    if (v == _spring.stiffness)
        return;
    _spring.stiffness = v;
    Q_EMIT springChanged();
}

void SpringDriver::setDamping(double v) {
    if (v == _spring.damping)
        return;
    _spring.damping = v;
    Q_EMIT springChanged();
}

void SpringDriver::setSpring(SpringDescription spring) {
    _spring = spring;
    Q_EMIT springChanged();
}

void SpringDriver::setValue(double v) {
    stop();
    publish(v);
}

// The run begins with the given velocity, not with the speed of a run it interrupts.
void SpringDriver::animateTo(double to, double velocity) { run(_value, to, velocity); }

void SpringDriver::run(double from, double to, double velocity) {
    stop();
    // Written as negated comparisons so that NaN is rejected too.
    if (!(_spring.mass > 0) || !(_spring.stiffness > 0) || !(_spring.damping >= 0)) {
        // An unusable spring jumps straight to the end.
        publish(to);
        Q_EMIT settled();
        return;
    }
    _simulation.emplace(_spring, from, to, velocity);
    _startedAt = clock().elapsed();
    publish(from);
    _frame = clock().schedule(kFrame, [this] { step(); });
    Q_EMIT runningChanged();
}

void SpringDriver::stop() {
    if (!_frame.active())
        return;
    _frame.cancel();
    _simulation.reset();
    Q_EMIT runningChanged();
    Q_EMIT stopped();
}

void SpringDriver::step() {
    _frame.release();
    const double t = std::chrono::duration<double>(clock().elapsed() - _startedAt).count();
    if (_simulation->isDone(t)) {
        // The formula only approaches the end, so the exact end is published instead; it is copied
        // before the reset destroys the simulation that holds it.
        const double end = _simulation->end();
        _simulation.reset();
        publish(end);
        Q_EMIT runningChanged();
        Q_EMIT settled();
        return;
    }
    publish(_simulation->x(t));
    _frame = clock().schedule(kFrame, [this] { step(); });
}

void SpringDriver::publish(double v) {
    if (v == _value)
        return;
    _value = v;
    Q_EMIT valueChanged();
}
