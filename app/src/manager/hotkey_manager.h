#pragma once

// Global hotkeys: keeps the registered set of the native library's X11 hotkeys equal to the stored
// bindings and turns each reported press into its action. Registrations run one after another in
// the order of the changes.

#include "common/stream.h"
#include "enum/enum.h"
#include "models/config.h"
#include "native_bridge/native_types.h"

#include "common/serial_task_scheduler.h"
#include "manager/cell_subscriptions.h"

#include <QObject>
#include <QList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace HotKeyActionExt {
// Absent for a binding without a key or without modifiers (it is not registered).
std::optional<HotKeySpec> toHotKeySpec(const HotKeyAction &action);
} // namespace HotKeyActionExt

class HotKeyManager {
public:
    // The native library's operations; the defaults are the real ones.
    struct Native {
        std::function<Stream<quint32>()> events;
        std::function<QCoro::Task<QList<HotKeyFailure>>(QList<HotKeySpec>)> setHotKeys;
        // Whether an X server is there to take the hotkeys.
        bool x11 = false;

        static Native library();
    };

    // onAction runs the action of a pressed hotkey (start, view, mode, proxy or tun).
    HotKeyManager(std::function<void(HotAction)> onAction, Native native = Native::library());

    // Subscribes to the presses. Without an X server this logs once and nothing is registered.
    void start();

    // start() and then follows the stored bindings, the current ones first.
    void start(Container &container);
    // Ends the subscriptions; the registered hotkeys stay until the process ends.
    void stop();

    // Every value of the hotkey-settings cell, the current one first.
    void onHotKeyActions(const QList<HotKeyAction> &actions);

    // Completes once every registration appended so far has run.
    QCoro::Task<> idle();

    void handlePress(qint64 id);

private:
    QCoro::Task<> update(QList<HotKeyAction> actions);

    std::function<void(HotAction)> _onAction;
    Native _native;
    StreamSubscription _subscription;
    SerialTaskScheduler _chain;
    std::optional<QList<HotKeyAction>> _previous;
    CellSubscriptions _cells;
};
