#pragma once

// The billing portal's JSON API: sign-in with e-mail and password, and the account's services
// fetched with the session token. Every failure reaches the caller as WhmcsException.

#include "common/errors.h"
#include "profile_and_network/http_client.h"
#include "common/json.h"
#include "common/enum_meta.h"
#include "models/whmcs.h"

#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

OSTREL_ENUM(WhmcsErrorKind, config, network, server)

// Text form: WhmcsException(<kind>, "<message>", statusCode: <code or null>).
class WhmcsException : public AppException {
public:
    WhmcsException(WhmcsErrorKind kind, QString message, std::optional<int> statusCode = std::nullopt)
        : AppException(std::move(message)), _kind(kind), _statusCode(statusCode) {}

    WhmcsErrorKind kind() const { return _kind; }
    std::optional<int> statusCode() const { return _statusCode; }

    QString toString() const override;
    QString typeName() const override { return QStringLiteral("WhmcsException"); }

private:
    WhmcsErrorKind _kind;
    std::optional<int> _statusCode;
};

// The API endpoint of a portal address: https is assumed without a scheme; an explicit ".php"
// script or a path ending in "login" is kept, otherwise "login" is appended. Absent without a host.
std::optional<QUrl> tryResolveEndpoint(const QString &address);
// The portal's order page: the endpoint's path without its "login" or ".php" script, plus "order".
std::optional<QUrl> tryResolveOrderUrl(const QString &address);

class WhmcsClient {
public:
    // A client for the portal address as given; requests go through the given HTTP client (the
    // process-wide one when null).
    explicit WhmcsClient(QString portalAddress, HttpClient *client = nullptr);

    const QString &portalAddress() const { return _portalAddress; }

    // The resolved endpoint; fails with kind config and the empty message when there is none.
    QUrl endpoint() const;

    QCoro::Task<WhmcsLogin> login(const QString &email, const QString &password);
    QCoro::Task<WhmcsServices> fetchServices(const QString &token);

    // Time limits: connecting and sending 8 s each, the answer 20 s of silence at most.
    static constexpr std::chrono::milliseconds connectTimeout{8000};
    static constexpr std::chrono::milliseconds sendTimeout{8000};
    static constexpr std::chrono::milliseconds receiveTimeout{20000};

private:
    QCoro::Task<Json> call(Json body);

    QString _portalAddress;
    HttpClient *_client;
};

// The sample account shown when no real account is loaded; dates count from today 00:00 local time.
WhmcsServices whmcsSampleServices();
