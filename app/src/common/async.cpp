/*
 * Renders the exception through compactError and errorStack, then logs one warning whose wording
 * depends on whether the work has a name.
 */
#include "common/async.h"

void logDetachedFailure(const std::exception_ptr &error, const QString &what) {
    const QString text = compactError(error);
    const QString stack = errorStack(error);
    if (what.isEmpty())
        commonPrint().log(QStringLiteral("exception: %1 stack: %2").arg(text, stack), LogLevel::warning);
    else
        commonPrint().log(QStringLiteral("%1 failed: %2, %3").arg(what, text, stack), LogLevel::warning);
}
