/*
 * Delays writes of the platform brightness and the view size until the next frame is done, and
 * holds two process-wide hooks that replace the Qt defaults when set. Both updates go through
 * afterFrame, which adds a liveness check and passes the callback to runAfterNextFrame. An empty
 * hook selects the Qt default.
 */
#include "providers/actions/theme_action.h"

#include "providers/state/runtime.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTimer>

namespace {
FrameCallbackScheduler &installedScheduler() {
    static FrameCallbackScheduler scheduler;
    return scheduler;
}
BrightnessReader &installedReader() {
    static BrightnessReader reader;
    return reader;
}
} // namespace

void setFrameCallbackScheduler(FrameCallbackScheduler scheduler) { installedScheduler() = std::move(scheduler); }
void setPlatformBrightnessReader(BrightnessReader reader) { installedReader() = std::move(reader); }

Brightness platformBrightness() {
    if (installedReader())
        return installedReader()();
    // The palette needs a QGuiApplication; under a plain QCoreApplication, or with no application
    // object, the answer is light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Brightness::light;
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

void runAfterNextFrame(std::function<void()> callback) {
    if (installedScheduler())
        installedScheduler()(std::move(callback));
    else
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
}

void ThemeAction::afterFrame(std::function<void()> fn) {
    // The action lives as long as its container; a callback that outlives it does nothing.
    runAfterNextFrame([live = liveToken(), fn = std::move(fn)] {
        if (live.isLive())
            fn();
    });
}

void ThemeAction::updateBrightness() {
    // Brightness is read when the callback runs, not when the update is requested.
    afterFrame([this] { container().notifier(systemBrightnessProvider).setValue(platformBrightness()); });
}

void ThemeAction::updateViewSize(QSizeF size) {
    afterFrame([this, size] { container().notifier(viewSizeProvider).setValue(size); });
}

const Cell<std::monostate, ThemeAction> themeActionProvider = actionCell<ThemeAction>("themeActionProvider");
