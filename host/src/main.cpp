/*
 * Starts the host process or passes its request to one that already runs. The claim on the
 * instance comes first; the winner then builds the shell, connects later starts to it, loads the
 * application library and calls its entry. The event loop begins after that entry has returned
 * zero. Each earlier failure ends the process with a nonzero code.
 */
#include "app_loader.h"
#include "channel/app_entry.h"
#include "channel/channel_messenger.h"
#include "channel/channel_names.h"
#include "host_log.h"
#include "host_shell.h"
#include "instance_handoff.h"
#include "link_handler_entry.h"

#include <QApplication>
#include <exception>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kyv_Access"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_HOST_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kyv Access"));
    QGuiApplication::setDesktopFileName(LaunchAtStartupService::desktopFileName);
    // Closing or hiding the last window never ends the process; the application does.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // Started again while running: the running one shows itself, this one ends.
    InstanceHandoff handoff(InstanceHandoff::defaultSocketPath());
    QStringList tooLong;
    const QStringList links = InstanceHandoff::linksIn(QCoreApplication::arguments(), &tooLong);
    // Decided before the shell exists and the library is loaded, so a start that is handed off
    // ends without building either.
    switch (handoff.claim(links)) {
    case InstanceHandoff::Claim::handedOff:
        hostLog(QStringLiteral("already running; asked the running instance to activate"));
        if (!tooLong.isEmpty()) {
            // The running instance never saw these: this start did not do what it was asked.
            hostLog(QStringLiteral("%1 link(s) longer than %2 bytes not handed to the running instance")
                        .arg(tooLong.size())
                        .arg(InstanceHandoff::maxLinkLength));
            return 1;
        }
        return 0;
    case InstanceHandoff::Claim::failed:
        return 1;
    case InstanceHandoff::Claim::running:
        break;
    }

    // Links opened elsewhere ("kyv://...") start this executable; kept in step with where it lies.
    LinkHandlerEntry::install(QCoreApplication::applicationFilePath());

    ChannelMessenger &messenger = ChannelMessenger::process();
    HostShell shell(messenger.host(), QCoreApplication::applicationFilePath());
    // The acceptor needs the shell, so it is set after the claim; links that arrive before this
    // point are refused.
    handoff.setLinkAcceptor([&shell](const QString &link, std::function<void(const QString &)> answer) {
        shell.deliverLink(link, std::move(answer));
    });
    QObject::connect(&handoff, &InstanceHandoff::activateRequested, &shell,
                     [&shell] { shell.emitWindowEvent(WindowEvents::activate); });

    QString error;
    // The library is looked for in the executable's own folder.
    const OstrelAppMainFunction appMain =
        AppLoader::load(QCoreApplication::applicationDirPath(), AppLoader::libraryName(), &error);
    if (!appMain) {
        hostLog(error);
        return 1;
    }
    // The context, the shell and the messenger's endpoints outlive the event loop, as exec() is
    // called from this same scope.
    const OstrelHostContext context{ostrelHostContextVersion, &shell.window(), &messenger.app()};
    int started = 0;
    // An exception leaving the entry would otherwise terminate the process without this log line.
    try {
        started = appMain(&context);
    } catch (const std::exception &e) {
        hostLog(QStringLiteral("the application failed to start: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    } catch (...) {
        hostLog(QStringLiteral("the application failed to start"));
        return 1;
    }
    // The entry's own code becomes the exit code: a return of 3 ends the process with 3, before
    // the event loop runs.
    if (started != 0) {
        hostLog(QStringLiteral("the application failed to start (its entry returned %1)").arg(started));
        return started;
    }
    return application.exec();
}
