// The setup object every Qt Quick test hands to Qt Quick Test: it forwards the hooks to the
// file's own setup and makes a script error in QML (a TypeError or ReferenceError that a binding or
// a handler logs) fail the test function it happens in, through Qt Test's fail-on-warning.
#pragma once

#include <QtCore/QObject>

class QQmlEngine;

namespace ostrel_test_group {

class QuickTestSetup : public QObject {
    Q_OBJECT
public:
    explicit QuickTestSetup(QObject *inner) : _inner(inner) {}

public Q_SLOTS:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    QObject *_inner;
};

} // namespace ostrel_test_group
