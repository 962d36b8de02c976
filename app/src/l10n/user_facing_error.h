#pragma once

#include <QString>

#include <exception>
#include <optional>

class AppLocalizations;

// What the message for a failed action needs to know of an error. Error types of the core control
// and the HTTP client implement these next to their own base class; the checks go by dynamic_cast.

// A failed call to the proxy core, with the core's code and message.
class CoreMethodFailure {
public:
    virtual ~CoreMethodFailure() = default;
    virtual QString code() const = 0;
    virtual QString failureMessage() const = 0;
};

// A failure of the application's HTTP client.
class HttpClientFailure {
public:
    virtual ~HttpClientFailure() = default;
    // True when the server answered with a status the client rejects; false for connection
    // errors, time-outs, cancellation and the rest.
    virtual bool isBadResponse() const = 0;
    // What happened, in the user's language (refused, timed out, the server's status, ...).
    virtual QString userMessage(const AppLocalizations &l10n) const = 0;
};

// A failed launch of the proxy core process.
class CoreLaunchFailure {
public:
    virtual ~CoreLaunchFailure() = default;
    // The operating-system error number behind the failure (causes unwrapped), or none.
    virtual std::optional<int> launchOsError() const = 0;
};

// True for the operating-system error numbers (225, 577, 1260) that report a program refused by an
// application-control policy.
bool isPolicyBlockedOsError(int osError);

// For a failure of the HTTP client, what happened (its userMessage); for the core's codes,
// networkException ("request_bad_response") or unknownNetworkError ("request_error"); none for
// everything else.
std::optional<QString> networkErrorMessage(const std::exception &error, const AppLocalizations &l10n);

// coreBlockedByPolicyTip with the error number when the core launch was refused by policy, else none.
std::optional<QString> coreLaunchBlockedMessage(const std::exception &error, const AppLocalizations &l10n);

// The text shown to the user for a failure: the network and launch messages above, else a core
// failure's own message, else the error's text form. Always a text.
QString userFacingErrorMessage(const std::exception &error, const AppLocalizations &l10n);
QString userFacingErrorMessage(const std::exception_ptr &error, const AppLocalizations &l10n);
