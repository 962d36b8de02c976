#pragma once

// The state of the profiles page: the stored profiles as a list model with their subscription
// figures, the current and the billing-managed profile, which profiles are downloading, the page's
// busy flag; and its operations: choosing the current profile, updating one or all subscriptions
// (failures of an update of all collected into one dialog), deleting, copying the address,
// exporting the file and storing a new order.

#include "common/ordered_set.h"
#include "models/config.h"
#include "models/profile.h"
#include "providers/bridge/cell_watcher.h"
#include "providers/bridge/id_list_model.h"
#include "providers/state/runtime.h"

#include <QDateTime>
#include <QQmlEngine>
#include <QStringList>

#include <qcoro/qcoroqmltask.h>

class ProfilesPageState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // Rows: id (text), label (the shown name), url, isUrl, lastUpdate (date or null),
    // hasSubscription (a total above 0), upload, download, total, expire.
    Q_PROPERTY(QAbstractItemModel *profiles READ profiles CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY profilesChanged)
    // The current profile's id as text, "" without one.
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentIdChanged)
    // The billing-managed profile's id as text, "" without one.
    Q_PROPERTY(QString managedId READ managedId NOTIFY managedIdChanged)
    // Ids of the profiles being downloaded.
    Q_PROPERTY(QStringList updatingIds READ updatingIds NOTIFY updatingIdsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // While the update of all profiles runs.
    Q_PROPERTY(bool updatingAll READ updatingAll NOTIFY updatingAllChanged)
    // The downloads that run long enough to be followed: [{key, label, received, total (-1 when
    // unknown), progress (0 to 1, -1 when unknown), text ("1.5MB / 20MB" or "1.5MB")}].
    Q_PROPERTY(QVariantList downloads READ downloads NOTIFY downloadsChanged)

public:
    explicit ProfilesPageState(QObject *parent = nullptr);
    ~ProfilesPageState() override;

    QAbstractItemModel *profiles() { return &_model; }
    int count() const { return _model.rowCount(); }
    QString currentId() const { return _currentId; }
    QString managedId() const { return _managedId; }
    QStringList updatingIds() const { return _updatingIds; }
    bool loading() const { return _loading; }
    bool updatingAll() const { return _updatingAll; }
    QVariantList downloads() const { return _downloads; }

    // Columns of the grid: cards at least 270 wide (scaled), never fewer than one.
    Q_INVOKABLE static int columns(double width, double spacing, double textScale);
    // "Unknown", "Just now", "n minutes ago", ...; "" without a date.
    Q_INVOKABLE QString lastUpdateText(const QVariant &date) const;

    // Makes the profile the current one; the running application applies it.
    Q_INVOKABLE void select(const QString &id);
    // Downloads every subscription profile at once; a press while one run is going is ignored.
    // Failures do not stop the others and show together in one dialog at the end.
    Q_INVOKABLE QCoro::QmlTask updateAll();
    // Stops a download; it then fails as cancelled.
    Q_INVOKABLE void cancelDownload(const QString &key);
    // Downloads one subscription profile; the page shows busy meanwhile.
    Q_INVOKABLE QCoro::QmlTask sync(const QString &id);
    // Removes the profile (the caller has asked).
    Q_INVOKABLE QCoro::QmlTask remove(const QString &id);
    // Puts the profile's address on the clipboard.
    Q_INVOKABLE void copyLink(const QString &id);
    // Offers the profile's file under its shown name; true when the user chose a place.
    Q_INVOKABLE QCoro::QmlTask exportFile(const QString &id);
    // [{id, label}] of the profiles in their order: the sort sheet's own copy.
    Q_INVOKABLE QVariantList sortRows() const;
    // Stores the order of ids. The records are the current ones; profiles removed meanwhile are
    // skipped and profiles added meanwhile keep their place after the others.
    Q_INVOKABLE void reorder(const QStringList &ids);

Q_SIGNALS:
    void profilesChanged();
    void currentIdChanged();
    void managedIdChanged();
    void updatingIdsChanged();
    void loadingChanged();
    void updatingAllChanged();
    void downloadsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    std::optional<Profile> profileOf(const QString &id) const;
    QList<Profile> currentProfiles() const;
    void refreshUpdating();
    void setUpdatingAll(bool on);

    Container *_container = nullptr;
    RecordListModel<Profile> _model;
    QString _currentId;
    QString _managedId;
    QStringList _updatingIds;
    OrderedSet<QString> _updatingKeys;
    bool _loading = false;
    bool _updatingAll = false;
    QVariantList _downloads;
    WatchSlot<QList<Profile>> _profilesSlot;
    WatchSlot<std::optional<qint64>> _currentSlot;
    WatchSlot<AppSettingProps> _settingSlot;
    WatchSlot<OrderedSet<QString>> _updatingSlot;
    WatchSlot<bool> _loadingSlot;
    WatchSlot<QList<DownloadProgress>> _downloadsSlot;
};
