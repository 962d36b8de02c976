// Qt Quick tests of the home shell and the tools page over one state container (home_support.h).

#include "home_support.h"

#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace home_qml {

using namespace home_test;

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { setUpHomeTest(); }
    void qmlEngineAvailable(QQmlEngine *engine) { installStateContainer(*engine, testContainer()); }
};

} // namespace home_qml

QUICK_TEST_MAIN_WITH_SETUP(home_qml, home_qml::Setup)
#include "home_main.moc"
