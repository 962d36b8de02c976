#pragma once

// A window manager (openbox) and a system tray (trayer) on the test's X server (xvfb-run), for
// the tests whose windows hide to the tray; both end with the object.

#include <QProcess>
#include <QStringList>

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;
    ~XDesktop() { stop(); }

    // False when either program cannot be started.
    bool start() {
        _windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        _trayHost.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                                   "--SetDockType", "true", "--expand", "true"});
        return _windowManager.waitForStarted() && _trayHost.waitForStarted();
    }
    void stop() {
        _trayHost.kill();
        _windowManager.kill();
        _trayHost.waitForFinished();
        _windowManager.waitForFinished();
    }

private:
    QProcess _windowManager;
    QProcess _trayHost;
};
