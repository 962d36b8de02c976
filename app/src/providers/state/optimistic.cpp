/*
 * Ends fire-and-forget database writes by turning a failure into a log line and an error notice.
 */
#include "providers/state/optimistic.h"

#include "common/common_print.h"
#include "l10n/app_localizations.h"
#include "providers/state/global_state.h"

// OptimisticMixin::optimistic drops the returned task, so an exception leaving this coroutine
// would reach no caller.
QCoro::Task<> OptimisticWrites::_reportFailureOf(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        _reportOptimisticFailure(std::current_exception());
    }
}

void OptimisticWrites::_reportOptimisticFailure(const std::exception_ptr &error) {
    commonPrint().log(QStringLiteral("Optimistic database write failed: ") + compactError(error) + QStringLiteral(", ")
                          + errorStack(error),
                      LogLevel::warning);
    globalState().dialogs().showNotifier(currentAppLocalizations().databaseWriteFailedTip(), MessageLevel::error);
}
