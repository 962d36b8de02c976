#pragma once

class ChannelEndpoint;
class QQuickWindow;

// The hand-over from the host executable to the application library.
//
// The host loads the library "App" from its own folder and calls its C entry function
//
//     extern "C" int ostrelAppMain(const OstrelHostContext *context);
//
// once, on the main thread, after the application object (a QApplication), the main window and
// the host's channels exist, and before the event loop runs. The function starts the application
// and returns at once; everything else runs on the host's event loop. It returns 0 when start-up
// has begun; any other value is logged by the host, which then exits with it.
//
// The application ends the process with QCoreApplication::exit(code); the host returns that code
// from main. A QCoreApplication::quit() is a quit request like any other: it becomes the
// "should-terminate" window event and does not end the loop.
struct OstrelHostContext {
    // ostrelHostContextVersion of the host that built this; the application refuses others.
    int version;
    // The main window, hidden. The application parents its root item to window->contentItem()
    // and shows the window itself when it is ready. The host owns it.
    QQuickWindow *window;
    // The application's endpoint of the process messenger (ChannelMessenger::process().app()).
    ChannelEndpoint *messenger;
};

inline constexpr int ostrelHostContextVersion = 1;
inline constexpr char ostrelAppEntryName[] = "ostrelAppMain";
using OstrelAppMainFunction = int (*)(const OstrelHostContext *context);
