/*
 * Signs in to a billing portal, keeps the account's active services as session state, and has the
 * chosen service's subscription synced into the profiles. login(), restore() and refresh() lead to
 * _load(), which runs one load at a time; _loadOnce() fetches through _fetch() and ends in
 * _apply() or _fail(). The credentials and token in the members are shared by these steps, and
 * _generation, raised by logout(), tells a resumed coroutine that its sign-in is over.
 * WhmcsPlanSync listens to the session and the settings and runs its own passes one after another.
 */
#include "providers/state/whmcs_session.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/state_error.h"
#include "providers/actions/profiles_action.h"
#include "providers/state/settings.h"

// The billing portal is chosen when the application is packaged.
#ifndef OSTREL_WHMCS_URL
#define OSTREL_WHMCS_URL "https://billing.kyv.invalid"
#endif

namespace {

// The change is applied to a copy of the current settings, so callers set just the fields they
// mean to alter and the rest carry over.
void updateSettings(const Ref &ref, const std::function<void(AppSettingProps &)> &change) {
    ref.notifier(appSettingProvider).update([&](const AppSettingProps &props) { return props.copyWith(change); });
}

// A failure that is not the portal's own ends a load as a network failure.
WhmcsException asWhmcsFailure(const std::exception_ptr &error) {
    // Rethrowing is the way to get at the type inside an exception_ptr. The first matching handler
    // wins, so the portal's own exception is tried before the broader ones.
    try {
        std::rethrow_exception(error);
    } catch (const WhmcsException &whmcs) {
        // Returned unchanged so that its status code survives: _loadOnce() looks for 401 in it.
        return whmcs;
    } catch (const AppException &app) {
        return WhmcsException(WhmcsErrorKind::network, app.message());
    } catch (const std::exception &other) {
        return WhmcsException(WhmcsErrorKind::network, QString::fromUtf8(other.what()));
    } catch (...) {
        // Something thrown that is no std::exception has no text to pass on, so the message stays
        // empty.
        return WhmcsException(WhmcsErrorKind::network, QString());
    }
}

} // namespace

const Cell<QString, Notifier<QString>> whmcsServerUrlProvider =
    valueCell<QString>("whmcsServerUrlProvider", Lifetime::keepAlive, QStringLiteral(OSTREL_WHMCS_URL));

// The default factory ignores its second argument, the API key that _client() passes along; a
// replacement put in this cell can use it.
const Cell<WhmcsClientFactory, Notifier<WhmcsClientFactory>> whmcsClientFactoryProvider = valueCell<WhmcsClientFactory>(
    "whmcsClientFactoryProvider", Lifetime::keepAlive,
    WhmcsClientFactory{[](const QString &serverUrl, const QString &) { return WhmcsClient(serverUrl); }});

// Consulted only when the session has no server address.
const Cell<bool, Notifier<bool>> whmcsSampleEnabledProvider =
    valueCell<bool>("whmcsSampleEnabledProvider", Lifetime::keepAlive, false);

// ---------------------------------------------------------------------------------------------
// Session

QCoro::Task<> WhmcsSession::login(QString email, QString password, bool savePassword, QString serverUrl) {
    const QString trimmedEmail = email.trimmed();
    // The settings are written before the portal is asked, so they are stored even if the sign-in
    // then fails. Without savePassword an empty password is written, which also wipes one saved
    // earlier.
    updateSettings(ref(), [&](AppSettingProps &s) {
        s.whmcsEmail = trimmedEmail;
        s.whmcsPassword = savePassword ? password : QString();
        s.whmcsSavePassword = savePassword;
        s.whmcsApiKey = QString();
    });
    _serverUrl = serverUrl.trimmed();
    _email = trimmedEmail;
    // Held in memory even when it is not saved, because a later load may have to sign in again.
    _password = password;
    _apiKey = QString();
    _token.clear();
    if (value().isBusy() && _running) {
        // The running load used the old credentials: it is followed by one with these.
        _reloadRequested = true;
        // A copy is awaited because _load() resets _running before it completes the future. That
        // load completes it after the requested reload, so this returns when the new credentials
        // have been tried.
        SharedFuture<void> running = *_running;
        co_await running;
        co_return;
    }
    QCoro::Task<> loading = _load(false);
    co_await std::move(loading);
}

QCoro::Task<> WhmcsSession::restore() {
    // Restoring is for a session that has not started; one that is loading, signed in or failed is
    // left as it is.
    if (value().status != WhmcsStatus::idle)
        co_return;
    const AppSettingProps settings = ref().read(appSettingProvider);
    const QString serverUrl = ref().read(whmcsServerUrlProvider);
    if (!settings.whmcsSavePassword || settings.whmcsPassword.isEmpty() || serverUrl.isEmpty() ||
        settings.whmcsEmail.isEmpty())
        co_return;
    _serverUrl = serverUrl;
    _email = settings.whmcsEmail;
    _password = settings.whmcsPassword;
    _apiKey = settings.whmcsApiKey;
    // A readable cache signs the session in without a request. _token stays empty, so the next
    // refresh() signs in with the saved password.
    if (const std::optional<WhmcsServices> cached = _decodeCache(settings.whmcsCache)) {
        _applyCached(*cached);
        co_return;
    }
    QCoro::Task<> loading = _load(false);
    co_await std::move(loading);
}

QCoro::Task<> WhmcsSession::refresh() {
    const WhmcsStatus status = value().status;
    if (status != WhmcsStatus::loggedIn && status != WhmcsStatus::failure)
        co_return;
    // A signed-in session refreshes in place and keeps its services on view; a failed one goes
    // back to loading. _fail() has cleared the token, so after a failure this load signs in
    // afresh.
    QCoro::Task<> loading = _load(true, status == WhmcsStatus::loggedIn);
    co_await std::move(loading);
}

void WhmcsSession::logout() {
    // A load still running belongs to the old sign-in: its answer is dropped.
    ++_generation;
    _reloadRequested = false;
    // Lets the next sign-in start its own load at once instead of waiting for the dropped one.
    _running.reset();
    _token.clear();
    _password.clear();
    setValue(WhmcsSessionState{});
    updateSettings(ref(), [](AppSettingProps &s) {
        s.whmcsPassword = QString();
        s.whmcsSavePassword = false;
        s.whmcsCache = QString();
    });
}

void WhmcsSession::useService(qint64 serviceId) {
    // Only the id is stored; WhmcsPlanSync sees the setting change and does the rest.
    updateSettings(ref(), [serviceId](AppSettingProps &s) { s.whmcsActiveServiceId = serviceId; });
}

QCoro::Task<> WhmcsSession::_load(bool useToken, bool inPlace) {
    if (value().isBusy())
        co_return; // loads never overlap
    const LiveToken live = liveToken();
    // If this is 4 and logout() makes it 5, the load finds the mismatch when it resumes and leaves
    // alone the state and the _running of a newer load.
    const quint64 generation = _generation;
    SharedFuture<void> running;
    _running = running;
    std::exception_ptr failure;
    try {
        bool again = false;
        do {
            // Cleared before the load, not after, so a login() that arrives while it is suspended
            // is still seen below.
            _reloadRequested = false;
            QCoro::Task<> loading = _loadOnce(useToken, inPlace, generation);
            co_await std::move(loading);
            if (!live.isLive() || _generation != generation)
                break;
            again = _reloadRequested;
            // The load after a sign-in: fresh credentials, shown as loading.
            useToken = false;
            // The token is not used for the repeat because the earlier load may have stored one
            // for the old credentials after login() cleared it.
            inPlace = false;
        } while (again);
    } catch (...) {
        failure = std::current_exception();
    }
    if (live.isLive() && _generation == generation) {
        _running.reset();
        // _loadOnce() normally records its own failures; this covers an exception that escaped it
        // while the state was still busy.
        if (failure && value().isBusy()) {
            // Whatever went wrong, the load has ended: never leave the session busy.
            try {
                _fail(asWhmcsFailure(failure), value().status == WhmcsStatus::loggedIn);
            } catch (...) {
            }
        }
    }
    // Completed even after a failure or a sign-out, or a login() waiting on it would never resume.
    running.complete();
    if (failure)
        std::rethrow_exception(failure);
}

void WhmcsSession::_setLoading(bool inPlace) {
    update([inPlace](const WhmcsSessionState &state) {
        return state.copyWith([inPlace](WhmcsSessionState &s) {
            // In place, just the flag and the old error kind change, so status and services stay
            // visible.
            if (inPlace) {
                s.refreshing = true;
                s.errorKind.reset();
                return;
            }
            s.status = WhmcsStatus::loading;
            s.errorKind.reset();
            s.errorMessage = QString();
            s.refreshing = false;
        });
    });
}

QCoro::Task<> WhmcsSession::_loadOnce(bool useToken, bool inPlace, quint64 generation) {
    const LiveToken live = liveToken();
    const auto current = [&] { return live.isLive() && _generation == generation; };
    const bool inPlaceLoad = inPlace && value().status == WhmcsStatus::loggedIn;
    _setLoading(inPlaceLoad);
    if (_serverUrl.isEmpty()) {
        if (ref().read(whmcsSampleEnabledProvider) && !_password.isEmpty())
            _apply(whmcsSampleServices(), true);
        else
            _fail(WhmcsException(WhmcsErrorKind::config, QString()), inPlaceLoad);
        co_return;
    }
    // Two rounds at most: with token true, a 401 turns it false and the second round signs in;
    // another 401 then ends in _fail().
    for (bool token = useToken;;) {
        std::exception_ptr failure;
        try {
            QCoro::Task<WhmcsServices> fetching = _fetch(token);
            const WhmcsServices data = co_await std::move(fetching);
            if (!current())
                co_return;
            _apply(data);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // The handler only stores the exception; a load that is no longer current drops it here
        // without touching the state.
        if (!current())
            co_return;
        const WhmcsException error = asWhmcsFailure(failure);
        if (token && error.statusCode() == 401 && !_password.isEmpty()) {
            // An expired token: one fresh sign-in with the held credentials.
            token = false;
            continue;
        }
        _fail(error, inPlaceLoad);
        co_return;
    }
}

QCoro::Task<WhmcsServices> WhmcsSession::_fetch(bool useToken) {
    const LiveToken live = liveToken();
    const quint64 generation = _generation;
    WhmcsClient client = _client();
    if (useToken && !_token.isEmpty()) {
        // Copied because login() or logout() can clear the member while the request is suspended.
        const QString token = _token;
        QCoro::Task<WhmcsServices> fetching = client.fetchServices(token);
        WhmcsServices services = co_await std::move(fetching);
        co_return services;
    }
    const QString email = _email;
    const QString password = _password;
    QCoro::Task<WhmcsLogin> signingIn = client.login(email, password);
    const WhmcsLogin login = co_await std::move(signingIn);
    // Without this check a sign-out during the request would be followed by its token being
    // stored. _loadOnce() finds itself out of date and drops the exception.
    if (!live.isLive() || _generation != generation)
        throw StateError(QStringLiteral("the billing session was signed out"));
    _token = login.token;
    QCoro::Task<WhmcsServices> fetching = client.fetchServices(login.token);
    WhmcsServices services = co_await std::move(fetching);
    // The sign-in answer fills in the account when the service list comes without one.
    if (!services.account)
        services.account = login.account;
    co_return services;
}

WhmcsClient WhmcsSession::_client() const {
    return ref().read(whmcsClientFactoryProvider).make(_serverUrl, _apiKey);
}

void WhmcsSession::_fail(const WhmcsException &error, bool keepSignedIn) {
    // Makes the next load sign in again, even when the session stays signed in with its old
    // services.
    _token.clear();
    update([&](const WhmcsSessionState &state) {
        return state.copyWith([&](WhmcsSessionState &s) {
            if (!keepSignedIn)
                s.status = WhmcsStatus::failure;
            s.errorKind = error.kind();
            s.errorMessage = error.message();
            s.refreshing = false;
        });
    });
}

void WhmcsSession::_apply(const WhmcsServices &data, bool isSample) {
    const QList<WhmcsService> active = _activeOnly(data.services);
    update([&](const WhmcsSessionState &state) {
        // A new state instead of a changed copy, so error and refreshing fields fall back to their
        // defaults. An answer without an account keeps the one already known.
        return WhmcsSessionState{.status = WhmcsStatus::loggedIn,
                                 .account = data.account ? data.account : state.account,
                                 .services = active,
                                 .isSample = isSample};
    });
    if (!isSample)
        _writeCache(WhmcsServices{.account = data.account, .services = active});
}

void WhmcsSession::_applyCached(const WhmcsServices &data) {
    setValue(WhmcsSessionState{.status = WhmcsStatus::loggedIn, .account = data.account, .services = _activeOnly(data.services)});
}

std::optional<WhmcsServices> WhmcsSession::_decodeCache(const QString &cache) {
    if (cache.isEmpty())
        return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value. Valid JSON of the wrong
    // shape can still throw in fromJson(), so both cases end as "no cache" and restore() loads
    // from the portal.
    const Json json = Json::parse(cache.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        return WhmcsServices::fromJson(json);
    } catch (...) {
        return std::nullopt;
    }
}

void WhmcsSession::_writeCache(const WhmcsServices &data) {
    try {
        const QString text = QString::fromStdString(data.toJson().dump());
        updateSettings(ref(), [&text](AppSettingProps &s) { s.whmcsCache = text; });
    } catch (...) {
        // A cache that cannot be written only costs a request at the next start.
    }
}

QList<WhmcsService> WhmcsSession::_activeOnly(const QList<WhmcsService> &services) {
    QList<WhmcsService> active;
    // The comparison ignores case: "Active" and "ACTIVE" stay, "Suspended" goes. The portal's
    // order is kept.
    for (const WhmcsService &service : services)
        if (service.status.compare(QLatin1String("active"), Qt::CaseInsensitive) == 0)
            active.append(service);
    return active;
}

const Cell<WhmcsSessionState, WhmcsSession> whmcsSessionProvider =
    notifierCell<WhmcsSession>("whmcsSessionProvider", Lifetime::keepAlive);

// ---------------------------------------------------------------------------------------------
// Plan sync

void WhmcsPlanSync::build() {
    const LiveToken live = liveToken();
    auto settle = [this, live] {
        if (live.isLive())
            detached(_settle(), QStringLiteral("whmcsPlanSync"));
    };
    ref().listen(whmcsSessionProvider, [settle](const WhmcsSessionState *, const WhmcsSessionState &) { settle(); }, true);
    // Settings change for many reasons, the session's own cache writes among them; only a
    // different service id starts a pass.
    ref().listen(appSettingProvider, [settle](const AppSettingProps *previous, const AppSettingProps &next) {
        if (previous && previous->whmcsActiveServiceId != next.whmcsActiveServiceId)
            settle();
    });
}

QCoro::Task<> WhmcsPlanSync::_settle() {
    // Calls during a pass are merged: three of them set the same flag and cause one further pass,
    // which reads the latest state.
    if (_running) {
        _pending = true;
        co_return;
    }
    const LiveToken live = liveToken();
    _running = true;
    std::exception_ptr failure;
    try {
        do {
            _pending = false;
            QCoro::Task<> pass = _settleOnce();
            co_await std::move(pass);
        } while (live.isLive() && _pending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (live.isLive())
        _running = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> WhmcsPlanSync::_settleOnce() {
    const LiveToken live = liveToken();
    Container &c = container();
    const WhmcsSessionState session = c.read(whmcsSessionProvider);
    if (session.status != WhmcsStatus::loggedIn || session.isSample)
        co_return;
    const qint64 activeId = c.read(appSettingProvider).whmcsActiveServiceId;
    const std::optional<WhmcsService> plan = resolveWhmcsPlan(session.services, activeId);
    if (!plan || plan->subscriptionUrl.isEmpty())
        co_return;
    const QString label = WhmcsServiceExt::label(*plan);
    // Service 7 with address U and label Basic gives "7|U|Basic". Address and label are filled in
    // by one arg() call, so a "%" sequence inside the address is not taken for a placeholder.
    const QString key = QStringLiteral("%1|%2|%3").arg(plan->id).arg(plan->subscriptionUrl, label);
    // Starting and finishing a refresh both change the session, so passes often find the same
    // plan; the key spares a repeated sync.
    if (_lastKey == key)
        co_return;
    // Stores the plan that was resolved when it is not the chosen one. This changes the setting
    // build() listens to, and the pass that follows stops at the key once the sync has succeeded.
    if (plan->id != activeId)
        c.notifier(whmcsSessionProvider).useService(plan->id);
    QCoro::Task<bool> syncing = c.notifier(profilesActionProvider).syncWhmcsSubscription(label, plan->subscriptionUrl);
    const bool synced = co_await std::move(syncing);
    // Remembered only after success, so a failed sync is tried again on the next pass.
    if (synced && live.isLive())
        _lastKey = key;
}

// The cell has no value of its own to offer; its work lies in the listeners that build() sets up.
const Cell<std::monostate, WhmcsPlanSync> whmcsPlanSyncProvider = actionCell<WhmcsPlanSync>("whmcsPlanSyncProvider");

OSTREL_RECORD_INSTANTIATE(WhmcsSessionState);
