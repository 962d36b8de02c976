#pragma once

// Copies the platform brightness and the view size into their runtime cells once the frame that
// reported them has been drawn.

#include "models/view_state.h"
#include "providers/cells.h"

#include <QSizeF>

#include <functional>

class ThemeAction : public Action {
public:
    // After the next frame, stores the platform's current brightness in systemBrightnessProvider.
    void updateBrightness();
    // After the next frame, stores the size in viewSizeProvider.
    void updateViewSize(QSizeF size);

private:
    void afterFrame(std::function<void()> fn);
};
extern const Cell<std::monostate, ThemeAction> themeActionProvider;

// Runs a callback once, after the next frame has been drawn. The window installs its own; without
// one the callback runs on the next turn of the event loop.
using FrameCallbackScheduler = std::function<void(std::function<void()> callback)>;
void setFrameCallbackScheduler(FrameCallbackScheduler scheduler);
// Runs the callback after the next frame through the installed scheduler.
void runAfterNextFrame(std::function<void()> callback);

// The platform's current brightness: dark when the application palette's window colour is dark,
// unless replaced (tests).
using BrightnessReader = std::function<Brightness()>;
void setPlatformBrightnessReader(BrightnessReader reader);
Brightness platformBrightness();
