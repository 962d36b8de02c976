#pragma once

// The message layer of the core protocol: method names, the request, response and error objects,
// and the exception a failed core call raises.

#include "common/errors.h"
#include "common/json.h"
#include "enum/enum.h"
#include "l10n/user_facing_error.h"

#include <exception>
#include <optional>

// The 32 methods of the core protocol; the wire name is the value's name. `message` is used only by
// the core, as the method of its event callbacks.
OSTREL_ENUM(CoreMethod, message, initDravo, getIsInit, forceGc, shutdown, validateConfig, updateConfig, getConfig,
            getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic, asyncTestDelay, getConnections,
            closeConnections, resetConnections, closeConnection, getExternalProviders, getExternalProvider,
            updateGeoData, updateExternalProvider, sideLoadExternalProvider, startLog, stopLog, startListener,
            stopListener, getMemory, crash, setupConfig, clearEffect, updateDns)

// A request of the application, and the shape of a callback of the core.
struct CoreMethodCall {
    std::optional<QString> id;
    CoreMethod method = CoreMethod::message;
    Json arguments; // null when absent

    // {"id" (only when present), "method", "arguments" (null when absent)}.
    Json toJson() const;
    // Fails with a FormatException on a missing or unknown method.
    static CoreMethodCall fromJson(const Json &json);
};

struct CoreMethodError {
    QString code;
    QString message;
    Json details;

    Json toJson() const;
    // Fails with a FormatException when "code" or "message" is missing or not a text.
    static CoreMethodError fromJson(const Json &json);
};

// An answer of the core. An "error" that is not an object counts as no error.
struct CoreMethodResponse {
    std::optional<QString> id;
    Json result;
    std::optional<CoreMethodError> error;

    Json toJson() const;
    static CoreMethodResponse fromJson(const Json &json);
};

// A failed core call: the core's own error, or a failure of the link to it.
// Text form: "CoreMethodException(<code>, <message>, <details>)", absent details as null.
class CoreMethodException : public AppException, public CoreMethodFailure {
public:
    CoreMethodException(QString code, QString message, std::optional<Json> details = std::nullopt);

    QString code() const override { return _code; }
    QString failureMessage() const override { return _message; }
    const std::optional<Json> &details() const { return _details; }

    // The link to the core is gone ("transport_disconnected" or "transport_error").
    bool isCoreUnavailable() const;

    QString toString() const override;
    QString typeName() const override { return QStringLiteral("CoreMethodException"); }

private:
    QString _code;
    std::optional<Json> _details;
};

// The text of a JSON value as it is shown in messages: texts unquoted, other values as JSON.
QString jsonDisplayText(const Json &value);

// The log level for a failed core call: debug for a time-out or an unavailable core, warning for
// everything else, so that an absent core does not produce warnings.
LogLevel coreFailureLogLevel(const std::exception &error);
LogLevel coreFailureLogLevel(const std::exception_ptr &error);
