#pragma once

// Animation time that moves only when a test steps it: installed, every Qt Quick animation and
// transition of the process stands still between steps, so a test clicks at a chosen moment of
// one without waiting for it. Uninstalls itself when it goes.

#include <QAnimationDriver>

class SteppedAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return _ms; }
    void step(int ms) {
        _ms += ms;
        advance();
    }

private:
    qint64 _ms = 0;
};
