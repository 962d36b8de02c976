#pragma once

// Links state cells to their follow-up actions: saving the settings, refreshing the proxy groups,
// the public-IP check, the suspend reaction (debounced) and the system DNS takeover; reacts to the
// application coming back to the front. Also the environment ribbon's text.

#include "manager/cell_subscriptions.h"
#include "models/config.h"

#include <QObject>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class Container;
class SystemBrightness;
class SystemDnsCoordinator;

class AppStateManager : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void()> savePreferencesDebounce;
        std::function<void()> updateGroupsDebounce;
        std::function<void()> startNetworkCheck;
        // The core's listeners while the application is suspended or resumed.
        std::function<QCoro::Task<bool>()> stopListener;
        std::function<QCoro::Task<bool>()> startListener;
        // The application came back to the front (permission check, rendering).
        std::function<void()> resumed;
        // After the next frame of a return to the front: a public-IP check unless one is known.
        std::function<void()> tryCheckIp;
        SystemDnsCoordinator *dns = nullptr;
        // The desktop's light or dark preference; its changes reach the brightness cell.
        SystemBrightness *brightness = nullptr;
    };

    explicit AppStateManager(Hooks hooks, QObject *parent = nullptr);
    ~AppStateManager() override;

    void start(Container &container);
    void stop();

    void onSuspend(bool suspended);
    void onApplicationState(Qt::ApplicationState state);

private:
    Hooks _hooks;
    Container *_container = nullptr;
    CellSubscriptions _cells;
    QMetaObject::Connection _brightnessConnection;
    std::shared_ptr<bool> _mounted = std::make_shared<bool>(false);
};

namespace AppEnvRules {
// The corner ribbon's text: the environment name in capitals; none for a release build.
QString ribbonText(const QString &appEnv);
} // namespace AppEnvRules
