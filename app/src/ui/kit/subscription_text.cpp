/*
 * Turns subscription figures into display text and a progress fraction. Changes of the figures and
 * of the language share one signal, so texts bound to it are read again in either case.
 */
#include "ui/kit/subscription_text.h"

#include "common/date_time_ext.h"
#include "common/num_ext.h"
#include "l10n/app_localizations.h"

#include <algorithm>

SubscriptionText::SubscriptionText(QObject *parent) : QObject(parent) {
    connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, &SubscriptionText::changed);
}

QString SubscriptionText::amount(qint64 bytes) {
    const auto shown = NumExt::traffic(static_cast<double>(bytes));
    return shown.value + shown.unit;
}

// An expiry of 0 means the subscription does not run out; other values are seconds since the
// epoch, shown in local time.
QString SubscriptionText::expiry(qint64 expire) {
    if (expire == 0)
        return AppLocalizations::instance().infiniteTime();
    return DateTimeExtension::show(QDateTime::fromSecsSinceEpoch(expire).toLocalTime());
}

void SubscriptionText::setInfo(const SubscriptionInfo &info) {
    if (info == _info)
        return;
    _info = info;
    Q_EMIT changed();
}

// The fraction is cut off before comparing, so 5.9 over a stored 5 signals no change.
void SubscriptionText::set(qint64 &field, double v) {
    const auto value = static_cast<qint64>(v);
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

// A total of 0 would divide by zero and gives 0. Overuse is capped: 30 up and 90 down of 100
// yields 1, not 1.2.
double SubscriptionText::progress() const {
    if (_info.total == 0)
        return 0;
    return std::clamp(static_cast<double>(_info.upload + _info.download) / static_cast<double>(_info.total), 0.0, 1.0);
}

QString SubscriptionText::trafficUsageLabel() const { return AppLocalizations::instance().trafficUsage(); }
QString SubscriptionText::usedTrafficLabel() const { return AppLocalizations::instance().usedTraffic(); }
QString SubscriptionText::totalTrafficLabel() const { return AppLocalizations::instance().totalTraffic(); }
QString SubscriptionText::expireTimeLabel() const { return AppLocalizations::instance().expireTime(); }
