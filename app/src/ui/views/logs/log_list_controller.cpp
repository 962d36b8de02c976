/*
 * Feeds the log page's list from the shared log state and runs the export of its lines. The
 * controller hands its base class a list source that turns each log line into the values a list
 * row reads. The export goes through the log state's notifier inside a guarded run, and a
 * confirmation follows only when that run reports a saved file.
 */
#include "ui/views/logs/log_list_controller.h"

#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"

namespace {

constexpr int logsPausedLimit = 10000;

std::unique_ptr<ListPageSource> logSource() {
    using Roles = std::vector<StampedListModel<Log>::Role>;
    Roles roles{
        {"payload", [](const Log &l) { return QVariant(l.payload); }},
        {"level", [](const Log &l) { return QVariant(enumName(l.logLevel)); }},
        {"dateTime", [](const Log &l) { return QVariant(l.dateTime); }},
    };
    return std::make_unique<ListPageSourceOf<Log, std::decay_t<decltype(logsProvider)>>>(
        logsProvider, logsPausedLimit, std::move(roles), &LogsStateExt::matches, [](const Log &l) { return l.dateTime; });
}

} // namespace

LogListController::LogListController(QObject *parent) : ListPageController(logSource(), FunctionTag::logs, parent) {}

QCoro::QmlTask LogListController::exportLogs() { return toQmlTask(exportLogsTask(), QStringLiteral("exportLogs"), this); }

QCoro::Task<bool> LogListController::exportLogsTask() {
    Container *c = container();
    if (!c)
        co_return false;
    // The controller may be destroyed while the save is pending, so it is tracked weakly: the task
    // still resolves to true after a save, but the message is skipped.
    QPointer<LogListController> self(this);
    const AppLocalizations &texts = AppLocalizations::instance();
    // Named locals: temporaries with destructors inside a co_await expression are not safe here.
    SafeRunOptions options;
    options.title = texts.exportLogs();
    options.silence = false;
    auto action = [c] { return c->notifier(logsProvider).exportLogs(); };
    const std::optional<bool> saved = co_await globalState().safeRun(std::move(action), std::move(options));
    // An empty optional means the run gave no result, false that nothing was saved; both resolve
    // to false without the confirmation.
    if (!saved || !*saved)
        co_return false;
    if (self) {
        Dialogs::MessageOptions message;
        message.title = texts.tip();
        const QString text = texts.exportSuccess();
        co_await globalState().dialogs().showMessage(text, std::move(message));
    }
    co_return true;
}
