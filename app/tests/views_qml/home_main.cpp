// Qt Quick tests of the home shell and the tools page over one state container (home_support.h).

#include "home_support.h"

#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { setUpHomeTest(); }
    void qmlEngineAvailable(QQmlEngine *engine) { installStateContainer(*engine, testContainer()); }
};

QUICK_TEST_MAIN_WITH_SETUP(home_qml, Setup)
#include "home_main.moc"
