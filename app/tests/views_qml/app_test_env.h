#pragma once

// What the Quick tests of pages over a real application container share: a fake clock the tests
// move, a temporary home directory, a recording core, and the application prepared as it starts
// (English texts, the Material style, no motion, the state types registered).

#include "../core_handler_fake.h"
#include "common/app_path.h"
#include "common/clock.h"
#include "l10n/app_localization_delegate.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/core_handler.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QTemporaryDir>

inline FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

inline QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

inline FakeCoreHandler &fakeCore() {
    static FakeCoreHandler core;
    return core;
}

inline void prepareAppTestEnvironment() {
    setAppClock(&fakeClock());
    const QString path = home().path();
    setDirectoryQueries({[path]() -> QString { return path + QStringLiteral("/home"); }, [path] { return path; }, {}, {}});
    loadStartupLocale(QStringLiteral("en"));
    setCoreHandler(&fakeCore());
    useApplicationStyle();
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
}
