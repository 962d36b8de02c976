#pragma once

// What the billing-account page and the dashboard's account widget show of the billing session:
// the status, the account, the active services as ready-made texts, the saved sign-in fields and
// the order page, and the session operations they call. The views keep only layout.

#include "models/config.h"
#include "models/whmcs.h"
#include "providers/bridge/cell_watcher.h"

#include <QDate>
#include <QQmlEngine>
#include <QVariant>

#include <memory>
#include <optional>

struct WhmcsSessionState;

namespace whmcs_view {
// Whole calendar days from today to the due date's own day; absent without a due date.
std::optional<qint64> daysLeft(const std::optional<QDateTime> &nextDueDate, const QDate &today);
// Everything the plan row, card, sheet and detail show of one service:
// {id, label, status, isActive, rowDetails, proxyTraffic, normalTraffic, validity, daysLeftHint,
//  dueWarning, hasTraffic, usageText, limitKnown, percent, overLimit, remainingText,
//  credentials: [{key, label, value, secret}]}. Ids are texts (they exceed 2^53).
QVariantMap serviceItem(const WhmcsService &service, qint64 activeServiceId, const QDate &today);
// The message of a failed sign-in for the session's error kind and message.
QString failureText(const WhmcsSessionState &state);
} // namespace whmcs_view

class WhmcsSessionWatcher : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // "idle", "loading", "loggedIn" or "failure".
    Q_PROPERTY(QString status READ status NOTIFY sessionChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY sessionChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY sessionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY sessionChanged)
    Q_PROPERTY(bool isSample READ isSample NOTIFY sessionChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY sessionChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY sessionChanged)
    // The failure's text while the status is "failure", else "".
    Q_PROPERTY(QString failureText READ failureText NOTIFY sessionChanged)
    Q_PROPERTY(QVariantList services READ services NOTIFY servicesChanged)
    Q_PROPERTY(int serviceCount READ serviceCount NOTIFY servicesChanged)
    Q_PROPERTY(QString activeServiceId READ activeServiceId NOTIFY servicesChanged)
    // The portal's order page; "" when the portal address gives none.
    Q_PROPERTY(QString orderUrl READ orderUrl NOTIFY orderUrlChanged)
    // The sign-in fields as last stored.
    Q_PROPERTY(QString savedEmail READ savedEmail NOTIFY savedChanged)
    Q_PROPERTY(QString savedPassword READ savedPassword NOTIFY savedChanged)
    Q_PROPERTY(bool savePassword READ savePassword NOTIFY savedChanged)

public:
    explicit WhmcsSessionWatcher(QObject *parent = nullptr);
    ~WhmcsSessionWatcher() override;

    QString status() const;
    bool signedIn() const;
    bool loading() const;
    bool refreshing() const;
    bool busy() const;
    bool isSample() const;
    QString accountName() const;
    QString accountEmail() const;
    QString failureText() const;
    QVariantList services() const { return _services; }
    int serviceCount() const { return int(_services.size()); }
    QString activeServiceId() const;
    QString orderUrl() const { return _orderUrl; }
    QString savedEmail() const;
    QString savedPassword() const;
    bool savePassword() const;

    // Signs in with the form's fields and the portal address. Returns the form's own message:
    // "" when the sign-in started, the "required" text when the e-mail or the password is empty.
    Q_INVOKABLE QString login(const QString &email, const QString &password, bool savePassword);
    Q_INVOKABLE void restore();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void logout();
    // id: a service id as text; anything else is ignored.
    Q_INVOKABLE void useService(const QString &id);
    // The service with this id; undefined when there is none.
    Q_INVOKABLE QVariant service(const QString &id) const;
    // Asks, then opens the order page.
    Q_INVOKABLE void openOrder();

Q_SIGNALS:
    void sessionChanged();
    void servicesChanged();
    void orderUrlChanged();
    void savedChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    const WhmcsSessionState *state() const;
    void rebuildServices();

    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<WhmcsSessionState>> _session;
    std::unique_ptr<WatchSlot<AppSettingProps>> _settings;
    std::unique_ptr<WatchSlot<QString>> _serverUrl;
    QVariantList _services;
    QString _orderUrl;
};
