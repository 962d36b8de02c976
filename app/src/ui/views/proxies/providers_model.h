#pragma once

// The external providers the core reports, of one type ("Proxy" or "Rule"), in reported order,
// with each row's metadata and updating mark; and the provider operations of the providers page:
// update one, update all (failures gathered into one dialog), side-load a picked file.

#include "models/core_messages.h"
#include "models/runtime.h"
#include "providers/container.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <qcoro/qcoroqmltask.h>

class ProvidersModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString providerType READ providerType WRITE setProviderType NOTIFY providerTypeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        VehicleTypeRole,
        MetaRole, // the metadata chips' texts
        UpdatingRole,
        HasSubscriptionRole,
        SubscriptionRole, // {upload, download, total, expire}
        PositionRole, // place in the grouped block (Scope item position)
    };

    explicit ProvidersModel(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QString providerType() const { return _providerType; }
    void setProviderType(const QString &type);
    int count() const { return static_cast<int>(_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Updates the provider (downloadable ones only); failures show as an error message.
    Q_INVOKABLE QCoro::QmlTask updateProvider(const QString &name);
    // Updates every provider at once; failures are listed together in one dialog.
    Q_INVOKABLE QCoro::QmlTask updateAll();
    // Hands the content of a picked file to the core as the provider's content.
    Q_INVOKABLE QCoro::QmlTask sideLoad(const QString &name);

    void attach(Container &container);

    // The metadata chips of a provider: its last update (when after the epoch) and its count.
    static QStringList metaTexts(const ExternalProvider &provider, std::optional<QDateTime> now = std::nullopt);
    // Updates all providers at once; the failures as updating messages, in the providers' order.
    static QCoro::Task<QList<UpdatingMessage>> updateProviders(Container &container);
    // Side-loads the bytes into the provider; fails with the user-facing reason.
    static QCoro::Task<> sideLoadBytes(Container &container, ExternalProvider provider, QByteArray bytes);

Q_SIGNALS:
    void providerTypeChanged();
    void countChanged();

private:
    void refresh();
    std::optional<ExternalProvider> find(const QString &name) const;

    QString _providerType = QStringLiteral("Proxy");
    Container *_container = nullptr;
    QList<ExternalProvider> _rows;
    OrderedSet<QString> _updating;
    CellSubscription<QList<ExternalProvider>> _providers;
    CellSubscription<OrderedSet<QString>> _keys;
};
