// The entry function the host calls once, before its event loop runs: checks the hand-over and
// starts the application on the loop.
#include "application/application.h"
#include "database/database.h"

#include <QQuickItem>

#include <channel/app_entry.h>


extern "C" Q_DECL_EXPORT int ostrelAppMain(const OstrelHostContext *context) {
    if (!context || context->version != ostrelHostContextVersion)
        return 70;
    // Lives as long as the process (the host's window and application object end before it);
    // it tears itself down when the loop is about to end. Held here, so it stays reachable.
    static Application *application = nullptr;
    application = new Application(context->window, context->messenger);
    application->start();
    // The process-wide database is never destroyed: once the application has torn down (it does
    // so first, on the same signal), its worker runs what is queued and ends, so it is not left
    // opening or writing while the process's static objects go away.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { database().worker()->close(); });
    return 0;
}
