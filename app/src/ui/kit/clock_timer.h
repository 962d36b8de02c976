#pragma once

// A one-shot timer of QML on the application clock, so tests move time instead of waiting.

#include "common/clock.h"

#include <QObject>
#include <QQmlEngine>

class ClockTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit ClockTimer(QObject *parent = nullptr) : QObject(parent) {}
    bool running() const { return _handle.active(); }
    Q_INVOKABLE void restart(int ms);
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void timeout();
    void runningChanged();

private:
    TimerHandle _handle;
};

// Loads the fonts shipped inside the application (monospace, colour emoji, icons) once.
void loadBundledFonts();
// The glyph name of the icon font for a code point the pages give; empty when unknown.
QString iconNameOf(int codePoint);
