/*
 * Turns the billing session, the app settings and the portal address into texts and flags for QML.
 * Three watch slots feed the watcher; their callbacks compare new values with earlier ones to
 * decide whether to rebuild the service list and which signals to emit. The service maps and the
 * order address are kept in members, while the other getters read a slot's current value when
 * called. Operations go the other way, through the container to the session notifier, and do
 * nothing while there is no container.
 */
#include "ui/views/billing/whmcs_view_state.h"

#include "common/async.h"
#include "common/clock.h"
#include "common/date_time_ext.h"
#include "profile_and_network/whmcs_client.h"
#include "l10n/app_localizations.h"
#include "providers/state/settings.h"
#include "providers/state/whmcs_session.h"
#include "ui/kit/dialog_service.h"

namespace {

const QString kDetailSeparator = QStringLiteral("  \u00B7  ");

QDate today() { return appClock().now().toLocalTime().date(); }

QVariantMap credential(const QString &key, const QString &label, const QString &value, bool secret = false) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("secret"), secret}};
}

// The traffic text of an amount in bytes, formatted as every other traffic figure of a plan.
QString trafficText(qint64 bytes) { return WhmcsTrafficExt::quota(WhmcsTraffic{.limit = bytes, .limitKnown = true}, {}); }

} // namespace

std::optional<qint64> whmcs_view::daysLeft(const std::optional<QDateTime> &nextDueDate, const QDate &today) {
    if (!nextDueDate || !nextDueDate->isValid())
        return std::nullopt;
    // Counts dates, not hours: a service due on the 10th gives 3 on the 7th, 0 on the 10th itself
    // and -2 on the 12th.
    return today.daysTo(nextDueDate->date());
}

QVariantMap whmcs_view::serviceItem(const WhmcsService &service, qint64 activeServiceId, const QDate &today) {
    const AppLocalizations &l = AppLocalizations::instance();
    const QString unlimited = l.whmcsUnlimited();
    QVariantMap item{{QStringLiteral("id"), QString::number(service.id)},
                     {QStringLiteral("label"), WhmcsServiceExt::label(service)},
                     {QStringLiteral("status"), service.status},
                     {QStringLiteral("isActive"), service.id == activeServiceId}};

    // Collected as a list so that the separator stands only between parts that exist; with neither
    // traffic nor status the text is empty.
    QStringList details;
    if (service.traffic)
        details << WhmcsTrafficExt::usage(*service.traffic, unlimited);
    if (!service.status.isEmpty())
        details << service.status;
    item.insert(QStringLiteral("rowDetails"), details.join(kDetailSeparator));

    // Missing data is read in two ways: without proxy traffic the text says unknown, but without
    // normal traffic it says unlimited.
    item.insert(QStringLiteral("proxyTraffic"),
                service.traffic ? WhmcsTrafficExt::quota(*service.traffic, unlimited) : l.whmcsTrafficUnknown());
    item.insert(QStringLiteral("normalTraffic"),
                service.normalTraffic ? WhmcsTrafficExt::quota(*service.normalTraffic, unlimited) : unlimited);

    // An absent result covers both a missing and an invalid date, so the due date is dereferenced
    // below only when it is valid.
    const std::optional<qint64> days = daysLeft(service.nextDueDate, today);
    item.insert(QStringLiteral("validity"),
                days ? DateTimeExtension::show(*service.nextDueDate) : l.infiniteTime());
    // Hint and warning are separate: 8 days gives the hint only, 7 gives both, -1 gives the
    // warning with an empty hint, and no due date gives neither.
    item.insert(QStringLiteral("daysLeftHint"), days && *days >= 0 ? l.whmcsDaysLeft(int(*days)) : QString());
    item.insert(QStringLiteral("dueWarning"), days && *days < 8);

    item.insert(QStringLiteral("hasTraffic"), service.traffic.has_value());
    // The keys set in this block exist only for a service with traffic, so a reader has to look at
    // hasTraffic first. The remainingText key also needs a known limit.
    if (service.traffic) {
        const WhmcsTraffic &traffic = *service.traffic;
        const double percent = WhmcsTrafficExt::percent(traffic);
        item.insert(QStringLiteral("usageText"), WhmcsTrafficExt::usage(traffic, unlimited));
        item.insert(QStringLiteral("limitKnown"), traffic.limitKnown);
        item.insert(QStringLiteral("percent"), percent);
        item.insert(QStringLiteral("overLimit"), percent >= 0.9);
        if (traffic.limitKnown) {
            // Use beyond the limit leaves 0, not a negative amount: with a limit of 100, 30 used
            // leaves 70 and 120 used leaves 0.
            const qint64 remaining = traffic.used < traffic.limit ? traffic.limit - traffic.used : 0;
            item.insert(QStringLiteral("remainingText"), QString(l.whmcsRemaining() + QLatin1Char(' ') + trafficText(remaining)));
        }
    }

    QVariantList credentials;
    // Empty values get no row, and the order of the calls below is the order of the rows.
    const auto add = [&](const QString &key, const QString &label, const QString &value, bool secret = false) {
        if (!value.isEmpty())
            credentials.append(credential(key, label, value, secret));
    };
    add(QStringLiteral("username"), l.whmcsUserName(), service.username);
    add(QStringLiteral("password"), l.password(), service.password, true);
    add(QStringLiteral("uuid"), l.whmcsUuid(), service.uuid);
    add(QStringLiteral("subscriptionUrl"), l.whmcsSubscribe(), service.subscriptionUrl);
    add(QStringLiteral("billingCycle"), l.whmcsBillingCycle(), service.billingCycle);
    item.insert(QStringLiteral("credentials"), credentials);
    return item;
}

QString whmcs_view::failureText(const WhmcsSessionState &state) {
    if (state.status != WhmcsStatus::failure)
        return {};
    const AppLocalizations &l = AppLocalizations::instance();
    // The error kind goes before the message: a configuration or network failure shows its
    // translated text even if the session carries a message. Other kinds show that message, or the
    // general sign-in text when it is empty.
    if (state.errorKind == WhmcsErrorKind::config)
        return l.whmcsErrorConfig();
    if (state.errorKind == WhmcsErrorKind::network)
        return l.whmcsErrorNetwork();
    return state.errorMessage.isEmpty() ? l.whmcsLoginFailed() : state.errorMessage;
}

// ---------------------------------------------------------------------------------------------

WhmcsSessionWatcher::WhmcsSessionWatcher(QObject *parent) : CellWatcher(parent) {
    // The service maps hold texts translated when they were built, so a new language needs a
    // rebuild. The failure text is translated at each read and needs only the signal.
    connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, [this] {
        rebuildServices();
        Q_EMIT sessionChanged();
    });
}

// Defined here, where the full WhmcsSessionState is included, since the header only declares that
// type and the destructor has to destroy its watch slot.
WhmcsSessionWatcher::~WhmcsSessionWatcher() = default;

void WhmcsSessionWatcher::subscribe(Container &container) {
    _container = &container;
    // In these callbacks a null previous value means there is nothing to compare with, and it
    // counts as a change. The list is rebuilt before sessionChanged goes out, so a handler of that
    // signal already finds the new services.
    _session = std::make_unique<WatchSlot<WhmcsSessionState>>(
        [this](const WhmcsSessionState *previous, const WhmcsSessionState &next) {
            if (!previous || previous->services != next.services)
                rebuildServices();
            Q_EMIT sessionChanged();
        });
    _settings = std::make_unique<WatchSlot<AppSettingProps>>(
        [this](const AppSettingProps *previous, const AppSettingProps &next) {
            // The active id is part of each service map, so a change of it alone also needs a
            // rebuild.
            if (!previous || previous->whmcsActiveServiceId != next.whmcsActiveServiceId)
                rebuildServices();
            if (!previous || previous->whmcsEmail != next.whmcsEmail || previous->whmcsPassword != next.whmcsPassword ||
                previous->whmcsSavePassword != next.whmcsSavePassword)
                Q_EMIT savedChanged();
        });
    _serverUrl = std::make_unique<WatchSlot<QString>>([this](const QString *, const QString &next) {
        const std::optional<QUrl> order = tryResolveOrderUrl(next);
        const QString url = order ? order->toString() : QString();
        // Compared as the resolved order address, so a portal address that leads to the same page
        // emits nothing. An address that gives no order page is stored as an empty text.
        if (url != _orderUrl) {
            _orderUrl = url;
            Q_EMIT orderUrlChanged();
        }
    });
    // The session is watched last, so the settings slot is already in use when the first services
    // are built; without settings, rebuildServices() would compare the services with an active id
    // of 0.
    _settings->watch(container, appSettingProvider);
    _serverUrl->watch(container, whmcsServerUrlProvider);
    _session->watch(container, whmcsSessionProvider);
}

void WhmcsSessionWatcher::unsubscribe() {
    // With the slots gone, the getters that read them fall back to their defaults, such as "idle"
    // or an empty text.
    _session.reset();
    _settings.reset();
    _serverUrl.reset();
    _container = nullptr;
}

// Null outside a subscription, so each caller has to check the pointer before using it.
const WhmcsSessionState *WhmcsSessionWatcher::state() const { return _session ? _session->current() : nullptr; }

void WhmcsSessionWatcher::rebuildServices() {
    QVariantList services;
    const WhmcsSessionState *session = state();
    const AppSettingProps *settings = _settings ? _settings->current() : nullptr;
    if (session) {
        const qint64 active = settings ? settings->whmcsActiveServiceId : 0;
        // Taken once for the whole list, so all services are counted from the same day even if
        // midnight passes during the loop.
        const QDate day = today();
        for (const WhmcsService &service : session->services)
            services.append(whmcs_view::serviceItem(service, active, day));
    }
    // The maps are compared by content, so a rebuild that yields the same texts and flags does not
    // make the views reload their lists.
    if (services == _services)
        return;
    _services = services;
    Q_EMIT servicesChanged();
}

QString WhmcsSessionWatcher::status() const {
    const WhmcsSessionState *s = state();
    return enumName(s ? s->status : WhmcsStatus::idle);
}

bool WhmcsSessionWatcher::signedIn() const {
    const WhmcsSessionState *s = state();
    return s && s->status == WhmcsStatus::loggedIn;
}

bool WhmcsSessionWatcher::loading() const {
    const WhmcsSessionState *s = state();
    return s && s->status == WhmcsStatus::loading;
}

bool WhmcsSessionWatcher::refreshing() const {
    const WhmcsSessionState *s = state();
    return s && s->refreshing;
}

bool WhmcsSessionWatcher::busy() const {
    const WhmcsSessionState *s = state();
    return s && s->isBusy();
}

bool WhmcsSessionWatcher::isSample() const {
    const WhmcsSessionState *s = state();
    return s && s->isSample;
}

QString WhmcsSessionWatcher::accountName() const {
    const WhmcsSessionState *s = state();
    return s && s->account ? s->account->name : QString();
}

QString WhmcsSessionWatcher::accountEmail() const {
    const WhmcsSessionState *s = state();
    return s && s->account ? s->account->email : QString();
}

QString WhmcsSessionWatcher::failureText() const {
    const WhmcsSessionState *s = state();
    return s ? whmcs_view::failureText(*s) : QString();
}

QString WhmcsSessionWatcher::activeServiceId() const {
    const AppSettingProps *settings = _settings ? _settings->current() : nullptr;
    // Without settings this gives the same id, 0, that rebuildServices() then uses.
    return settings ? QString::number(settings->whmcsActiveServiceId) : QStringLiteral("0");
}

QString WhmcsSessionWatcher::savedEmail() const {
    const AppSettingProps *settings = _settings ? _settings->current() : nullptr;
    return settings ? settings->whmcsEmail : QString();
}

QString WhmcsSessionWatcher::savedPassword() const {
    const AppSettingProps *settings = _settings ? _settings->current() : nullptr;
    return settings ? settings->whmcsPassword : QString();
}

bool WhmcsSessionWatcher::savePassword() const {
    const AppSettingProps *settings = _settings ? _settings->current() : nullptr;
    return settings && settings->whmcsSavePassword;
}

QString WhmcsSessionWatcher::login(const QString &email, const QString &password, bool savePassword) {
    // Only the e-mail is trimmed. Spaces count as part of a password, so one made of spaces alone
    // passes the check below, while such an e-mail does not.
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || password.isEmpty())
        return AppLocalizations::instance().whmcsCredentialRequired();
    if (!_container)
        return {};
    // The address is read at the moment of the call, so the sign-in uses the current portal even
    // if it changed while the form was open.
    const QString serverUrl = _container->read(whmcsServerUrlProvider);
    // The sign-in goes on after this method returns, so a later failure shows in failureText and
    // not in the returned text.
    detached(_container->notifier(whmcsSessionProvider).login(trimmed, password, savePassword, serverUrl),
             QStringLiteral("billing sign-in"));
    return {};
}

void WhmcsSessionWatcher::restore() {
    if (_container)
        detached(_container->notifier(whmcsSessionProvider).restore(), QStringLiteral("billing restore"));
}

void WhmcsSessionWatcher::refresh() {
    if (_container)
        detached(_container->notifier(whmcsSessionProvider).refresh(), QStringLiteral("billing refresh"));
}

void WhmcsSessionWatcher::logout() {
    if (_container)
        _container->notifier(whmcsSessionProvider).logout();
}

void WhmcsSessionWatcher::useService(const QString &id) {
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    // Text that is empty, not a number or too large for 64 bits clears ok; without this check it
    // would be passed on as service 0.
    if (_container && ok)
        _container->notifier(whmcsSessionProvider).useService(value);
}

QVariant WhmcsSessionWatcher::service(const QString &id) const {
    // Searches the maps of the last rebuild and compares ids as texts, so "07" does not find
    // service 7.
    for (const QVariant &item : _services)
        if (item.toMap().value(QStringLiteral("id")).toString() == id)
            return item;
    return {};
}

void WhmcsSessionWatcher::openOrder() {
    // An empty address means that the portal gives no order page, so there is nothing to open.
    if (!_orderUrl.isEmpty())
        detached(DialogService::instance().openUrl(_orderUrl), QStringLiteral("open order page"));
}
