#pragma once

// The billing-account session: signing in to the billing portal, the account's active services
// (cached in the settings so a saved session comes back without a request), refresh and sign-out,
// and the plan sync that keeps one managed profile in step with the chosen service.

#include "profile_and_network/whmcs_client.h"
#include "common/enum_meta.h"
#include "models/record.h"
#include "models/whmcs.h"
#include "providers/cells.h"

#include <functional>
#include <optional>

OSTREL_ENUM(WhmcsStatus, idle, loading, loggedIn, failure)

struct WhmcsSessionState {
    WhmcsStatus status = WhmcsStatus::idle;
    std::optional<WhmcsAccount> account;
    // The account's services whose status is "active" in any letter case, in the portal's order.
    QList<WhmcsService> services;
    std::optional<WhmcsErrorKind> errorKind;
    QString errorMessage;
    // The services are the built-in sample data.
    bool isSample = false;
    // An in-place refresh of a signed-in session is running.
    bool refreshing = false;

    bool isBusy() const { return status == WhmcsStatus::loading || refreshing; }

    OSTREL_RECORD(WhmcsSessionState,
                  OSTREL_FIELD(status),
                  OSTREL_FIELD(account),
                  OSTREL_FIELD(services),
                  OSTREL_FIELD(errorKind),
                  OSTREL_FIELD(errorMessage),
                  OSTREL_FIELD(isSample),
                  OSTREL_FIELD(refreshing))
};
OSTREL_RECORD_EXTERN(WhmcsSessionState);

// Makes the portal client for a server address and an API key.
struct WhmcsClientFactory {
    std::function<WhmcsClient(const QString &serverUrl, const QString &apiKey)> make;
    // Factories are told apart by identity only: every new one notifies.
    bool operator==(const WhmcsClientFactory &) const { return false; }
};

// The billing portal's base address, a setting of the edition (cmake -DOSTREL_WHMCS_URL=...).
extern const Cell<QString, Notifier<QString>> whmcsServerUrlProvider;
// The default factory builds the client for the server address and does not use the API key.
extern const Cell<WhmcsClientFactory, Notifier<WhmcsClientFactory>> whmcsClientFactoryProvider;
// When on, a session without a server address shows the built-in sample services.
extern const Cell<bool, Notifier<bool>> whmcsSampleEnabledProvider;

class WhmcsSession : public Notifier<WhmcsSessionState> {
public:
    WhmcsSessionState build() override { return {}; }

    // Signs in with the form's values; completes when the load has ended. During a running load
    // the session loads again with these credentials once that load ends.
    QCoro::Task<> login(QString email, QString password, bool savePassword, QString serverUrl);
    // Brings back a saved session once, from the cache when it decodes, else by signing in.
    QCoro::Task<> restore();
    // Reloads the services of a signed-in or failed session.
    QCoro::Task<> refresh();
    void logout();
    // Records the service the user chose.
    void useService(qint64 serviceId);

    QCoro::Task<> _load(bool useToken, bool inPlace = false);
    QCoro::Task<WhmcsServices> _fetch(bool useToken);
    WhmcsClient _client() const;
    void _fail(const WhmcsException &error, bool keepSignedIn = false);
    void _apply(const WhmcsServices &data, bool isSample = false);
    void _applyCached(const WhmcsServices &data);
    static std::optional<WhmcsServices> _decodeCache(const QString &cache);
    void _writeCache(const WhmcsServices &data);
    static QList<WhmcsService> _activeOnly(const QList<WhmcsService> &services);

private:
    QCoro::Task<> _loadOnce(bool useToken, bool inPlace, quint64 generation);
    void _setLoading(bool inPlace);

    QString _token;
    QString _serverUrl;
    QString _email;
    QString _password;
    QString _apiKey;
    // Bumped by sign-out: a load that began before it leaves the state and the token alone.
    quint64 _generation = 0;
    // A sign-in came during a load: that load is followed by a fresh one.
    bool _reloadRequested = false;
    // Completes when the running load (and any load it is followed by) has ended.
    std::optional<SharedFuture<void>> _running;
};
extern const Cell<WhmcsSessionState, WhmcsSession> whmcsSessionProvider;

// Keeps the billing-managed profile in line with the chosen service of a signed-in session.
class WhmcsPlanSync : public Action {
public:
    void build() override;

    // Runs passes until no trigger came during the last one.
    QCoro::Task<> _settle();
    QCoro::Task<> _settleOnce();

private:
    std::optional<QString> _lastKey;
    bool _running = false;
    bool _pending = false;
};
extern const Cell<std::monostate, WhmcsPlanSync> whmcsPlanSyncProvider;
