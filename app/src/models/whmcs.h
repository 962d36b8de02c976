#pragma once

// Answers of the billing portal: sign-in, account, services with their traffic and server lines.
// Readers are tolerant (missing or null keys give the defaults); service credentials are written
// scrambled because the services are cached in the settings.

#include "models/record.h"

struct WhmcsAccount {
    qint64 id = 0;
    QString email;
    QString name;
    QString status;

    OSTREL_RECORD(WhmcsAccount,
                  OSTREL_FIELD(id),
                  OSTREL_FIELD(email),
                  OSTREL_FIELD(name),
                  OSTREL_FIELD(status))
};
OSTREL_RECORD_EXTERN(WhmcsAccount);

struct WhmcsLogin {
    QString token;
    std::optional<QDateTime> expiresAt;
    std::optional<WhmcsAccount> account;

    OSTREL_RECORD(WhmcsLogin,
                  OSTREL_FIELD(token).secret(),
                  OSTREL_FIELD(expiresAt),
                  OSTREL_FIELD(account))
};
OSTREL_RECORD_EXTERN(WhmcsLogin);

// Traffic allowance of a service, in bytes.
struct WhmcsTraffic {
    qint64 used = 0;
    qint64 limit = 0;
    bool enabled = false;
    bool limitKnown = false;

    OSTREL_RECORD(WhmcsTraffic,
                  OSTREL_FIELD(used),
                  OSTREL_FIELD(limit),
                  OSTREL_FIELD(enabled),
                  OSTREL_FIELD(limitKnown))
};
OSTREL_RECORD_EXTERN(WhmcsTraffic);

namespace WhmcsTrafficExt {
// The allowance as a traffic text, or the fallback when it is not known.
QString quota(const WhmcsTraffic &traffic, const QString &fallback);
// "<used> / <quota>" when the allowance is known, else the used amount alone.
QString usage(const WhmcsTraffic &traffic, const QString &fallback);
// used / limit clamped to 0..1; 0 when the limit is unknown or 0.
double percent(const WhmcsTraffic &traffic);
} // namespace WhmcsTrafficExt

struct WhmcsLine {
    QString name;
    QString address;
    qint64 port = 0;
    QString type;
    QString network;
    QString security;
    QString host;
    QString path;
    QString alterId;
    double rate = 1.0;
    QString remark;

    OSTREL_RECORD(WhmcsLine,
                  OSTREL_FIELD(name),
                  OSTREL_FIELD(address),
                  OSTREL_FIELD(port),
                  OSTREL_FIELD(type),
                  OSTREL_FIELD(network),
                  OSTREL_FIELD(security),
                  OSTREL_FIELD(host),
                  OSTREL_FIELD(path),
                  OSTREL_FIELD(alterId),
                  OSTREL_FIELD(rate),
                  OSTREL_FIELD(remark))
};
OSTREL_RECORD_EXTERN(WhmcsLine);

struct WhmcsService {
    qint64 id = 0;
    QString productName;
    QString groupName;
    QString serverType;
    QString status;
    QString billingCycle;
    double amount = 0.0;
    QString currency;
    QString domain;
    QString serverName;
    QString uuid;
    QString username;
    QString password;
    QString subscriptionUrl;
    QString lineSource;
    std::optional<QDateTime> regDate;
    std::optional<QDateTime> nextDueDate;
    std::optional<WhmcsTraffic> traffic;
    std::optional<WhmcsTraffic> normalTraffic;
    QList<WhmcsLine> lines;

    OSTREL_RECORD(WhmcsService,
                  OSTREL_FIELD(id),
                  OSTREL_FIELD(productName),
                  OSTREL_FIELD(groupName),
                  OSTREL_FIELD(serverType),
                  OSTREL_FIELD(status),
                  OSTREL_FIELD(billingCycle),
                  OSTREL_FIELD(amount),
                  OSTREL_FIELD(currency),
                  OSTREL_FIELD(domain),
                  OSTREL_FIELD(serverName),
                  OSTREL_FIELD(uuid).storedSecret(),
                  OSTREL_FIELD(username),
                  OSTREL_FIELD(password).storedSecret(),
                  OSTREL_FIELD(subscriptionUrl),
                  OSTREL_FIELD(lineSource),
                  OSTREL_FIELD(regDate),
                  OSTREL_FIELD(nextDueDate),
                  OSTREL_FIELD(traffic),
                  OSTREL_FIELD(normalTraffic),
                  OSTREL_FIELD(lines))
};
OSTREL_RECORD_EXTERN(WhmcsService);

namespace WhmcsServiceExt {
// The product name, or "Service #<id>" when it has none.
QString label(const WhmcsService &service);
} // namespace WhmcsServiceExt

struct WhmcsServices {
    std::optional<WhmcsAccount> account;
    QList<WhmcsService> services;

    OSTREL_RECORD(WhmcsServices,
                  OSTREL_FIELD(account),
                  OSTREL_FIELD(services))
};
OSTREL_RECORD_EXTERN(WhmcsServices);

// The service that supplies the plan: the selected one, else the first with a subscription URL.
std::optional<WhmcsService> resolveWhmcsPlan(const QList<WhmcsService> &services, qint64 selectedId);
