/*
 * Formats traffic amounts, works out the used share and picks the service that supplies the plan,
 * all as functions without state that read the records they are given.
 */
#include "models/whmcs.h"

#include "common/num_ext.h"

#include <algorithm>

namespace {

QString trafficText(qint64 bytes) {
    const NumExt::TrafficShow show = NumExt::traffic(static_cast<double>(bytes));
    return show.value + show.unit;
}

} // namespace

QString WhmcsTrafficExt::quota(const WhmcsTraffic &traffic, const QString &fallback) {
    return traffic.limitKnown ? trafficText(traffic.limit) : fallback;
}

QString WhmcsTrafficExt::usage(const WhmcsTraffic &traffic, const QString &fallback) {
    if (!traffic.limitKnown)
        return trafficText(traffic.used);
    return trafficText(traffic.used) + QStringLiteral(" / ") + quota(traffic, fallback);
}

double WhmcsTrafficExt::percent(const WhmcsTraffic &traffic) {
    // Zero or negative limits stop here, before the division. Otherwise 30 of 120 gives 0.25, and
    // 150 of 100 is clamped to 1.0.
    if (!traffic.limitKnown || traffic.limit <= 0)
        return 0.0;
    return std::clamp(static_cast<double>(traffic.used) / static_cast<double>(traffic.limit), 0.0, 1.0);
}

QString WhmcsServiceExt::label(const WhmcsService &service) {
    return service.productName.isEmpty() ? QStringLiteral("Service #") + QString::number(service.id)
                                         : service.productName;
}

std::optional<WhmcsService> resolveWhmcsPlan(const QList<WhmcsService> &services, qint64 selectedId) {
    // Two passes, so the selected service wins even when it stands behind one with a subscription
    // URL, or has no URL itself. An empty list falls through both loops to no value.
    for (const WhmcsService &service : services)
        if (service.id == selectedId)
            return service;
    for (const WhmcsService &service : services)
        if (!service.subscriptionUrl.isEmpty())
            return service;
    return std::nullopt;
}

OSTREL_RECORD_INSTANTIATE(WhmcsAccount);
OSTREL_RECORD_INSTANTIATE(WhmcsLogin);
OSTREL_RECORD_INSTANTIATE(WhmcsTraffic);
OSTREL_RECORD_INSTANTIATE(WhmcsLine);
OSTREL_RECORD_INSTANTIATE(WhmcsService);
OSTREL_RECORD_INSTANTIATE(WhmcsServices);
