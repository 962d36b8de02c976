/*
 * Chooses the text to show for a failure, going from translated messages to raw ones. The network
 * check runs first and the blocked-launch check second, each returning none to pass the error on.
 * After that the failure's own message is used, with what() as the last resort. The exception_ptr
 * overload rethrows to recover the error's type and then follows the same path.
 */
#include "l10n/user_facing_error.h"

#include "common/errors.h"
#include "l10n/app_localizations.h"

bool isPolicyBlockedOsError(int osError) {
    return osError == 225 || osError == 577 || osError == 1260;
}

std::optional<QString> networkErrorMessage(const std::exception &error, const AppLocalizations &l10n) {
    if (const auto *core = dynamic_cast<const CoreMethodFailure *>(&error)) {
        const QString code = core->code();
        if (code == QLatin1String("request_bad_response"))
            return l10n.networkException();
        if (code == QLatin1String("request_error"))
            return l10n.unknownNetworkError();
        // Other core codes get no translation here, so userFacingErrorMessage goes on to
        // failureMessage().
        return std::nullopt;
    }
    if (const auto *http = dynamic_cast<const HttpClientFailure *>(&error))
        return http->userMessage(l10n);
    return std::nullopt;
}

std::optional<QString> coreLaunchBlockedMessage(const std::exception &error, const AppLocalizations &l10n) {
    const auto *launch = dynamic_cast<const CoreLaunchFailure *>(&error);
    if (!launch)
        return std::nullopt;
    const std::optional<int> osError = launch->launchOsError();
    // A launch failure without an OS code, or with one not on the list, falls through to the
    // general texts.
    if (!osError || !isPolicyBlockedOsError(*osError))
        return std::nullopt;
    return l10n.coreBlockedByPolicyTip(*osError);
}

QString userFacingErrorMessage(const std::exception &error, const AppLocalizations &l10n) {
    if (auto text = networkErrorMessage(error, l10n))
        return *text;
    if (auto text = coreLaunchBlockedMessage(error, l10n))
        return *text;
    // Tested before AppException so that failureMessage() wins wherever both casts would succeed.
    if (const auto *core = dynamic_cast<const CoreMethodFailure *>(&error))
        return core->failureMessage();
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return app->toString();
    return QString::fromUtf8(error.what());
}

QString userFacingErrorMessage(const std::exception_ptr &error, const AppLocalizations &l10n) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Catching by reference preserves the dynamic type that the casts in the other overload
        // examine.
        return userFacingErrorMessage(e, l10n);
    } catch (...) {
        // Reached for thrown values that do not derive from std::exception and so carry no what()
        // text.
        return QStringLiteral("unknown error");
    }
}
