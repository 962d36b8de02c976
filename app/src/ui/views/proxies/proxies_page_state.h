#pragma once

// What the proxies page shows around its groups: the display settings (and their writing), the
// groups of the tab bar with the open one, whether external providers exist, the loading flag;
// and the page's operations: the search query, a group's delay test, the open group, folding a
// group, and the grid geometry.

#include "common/ordered_set.h"
#include "models/config.h"
#include "models/core_messages.h"
#include "models/view_state.h"
#include "providers/bridge/cell_watcher.h"

#include <QHash>
#include <QQmlEngine>
#include <QStringList>

#include <qcoro/qcoroqmltask.h>

class ProxiesPageState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // Display settings, by value name.
    Q_PROPERTY(QString proxiesType READ proxiesType NOTIFY styleChanged)
    Q_PROPERTY(QString sortType READ sortType NOTIFY styleChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY styleChanged)
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY styleChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY styleChanged)
    Q_PROPERTY(bool tabMode READ tabMode NOTIFY tabModeChanged)
    Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY hasProvidersChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The tab bar's groups; changes only when the names do.
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY groupNamesChanged)
    Q_PROPERTY(QString currentGroupName READ currentGroupName NOTIFY currentGroupNameChanged)
    // The current profile's id as text, "null" without one.
    Q_PROPERTY(QString profileKey READ profileKey NOTIFY profileKeyChanged)
    // The current profile's unfolded groups (list layout).
    Q_PROPERTY(QStringList unfolded READ unfolded NOTIFY unfoldedChanged)
    // Heights of a card of the current card type and of a list header.
    Q_PROPERTY(double itemHeight READ itemHeight NOTIFY metricsChanged)
    Q_PROPERTY(double listHeaderHeight READ listHeaderHeight NOTIFY metricsChanged)

public:
    explicit ProxiesPageState(QObject *parent = nullptr);

    QString proxiesType() const;
    QString sortType() const;
    QString layout() const;
    QString iconStyle() const;
    QString cardType() const;
    bool tabMode() const { return _style.type == ProxiesType::tab; }
    bool hasProviders() const { return _hasProviders; }
    bool loading() const { return _loading; }
    QStringList groupNames() const { return _groupNames; }
    QString currentGroupName() const { return _currentGroupName; }
    QString profileKey() const { return _profileKey; }
    QStringList unfolded() const { return _unfolded.toList(); }
    double itemHeight() const;
    double listHeaderHeight() const;

    // Writes one field of the display settings ("type", "sortType", "layout", "iconStyle",
    // "cardType"); false for an unknown field or value.
    Q_INVOKABLE bool setStyle(const QString &field, const QString &value);
    // The page's search query.
    Q_INVOKABLE void search(const QString &text);
    // Records the open group of the current profile.
    Q_INVOKABLE void setCurrentGroupName(const QString &name);
    // Folds an unfolded group or unfolds a folded one; true when it is unfolded now.
    Q_INVOKABLE bool toggleUnfold(const QString &name);
    // Tests the shown proxies of the group with its test URL.
    Q_INVOKABLE QCoro::QmlTask delayTestGroup(const QString &name);
    Q_INVOKABLE int columns(double width) const;
    // The offset of the row holding the group's selected proxy in a grid of that many columns.
    Q_INVOKABLE double selectedOffset(int columns, const QString &groupName) const;
    // Header offsets of the list layout for the shown groups and the current unfolded set.
    Q_INVOKABLE double groupOffset(int columns, const QString &groupName) const;
    // Where to jump so the group's header shows; -1 when it already does.
    Q_INVOKABLE double revealTarget(double position, double viewport, double top) const;
    // Scroll positions of the tab grids by (profile, group), kept for the whole process.
    Q_INVOKABLE double storedScroll(const QString &key) const { return pageListStoreMap.value(key, 0); }
    Q_INVOKABLE void storeScroll(const QString &key, double offset) { pageListStoreMap.insert(key, offset); }

    static QHash<QString, double> pageListStoreMap;

Q_SIGNALS:
    void styleChanged();
    void tabModeChanged();
    void hasProvidersChanged();
    void loadingChanged();
    void groupNamesChanged();
    void currentGroupNameChanged();
    void profileKeyChanged();
    void unfoldedChanged();
    void metricsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    Container *_container = nullptr;
    ProxiesStyleProps _style;
    bool _hasProviders = false;
    bool _loading = false;
    QStringList _groupNames;
    QString _currentGroupName;
    QString _profileKey = QStringLiteral("null");
    OrderedSet<QString> _unfolded;
    WatchSlot<ProxiesStyleProps> _styleSlot;
    WatchSlot<QList<ExternalProvider>> _providersSlot;
    WatchSlot<bool> _loadingSlot;
    WatchSlot<ProxiesTabControllerState> _tabsSlot;
    WatchSlot<std::optional<qint64>> _profileSlot;
    WatchSlot<OrderedSet<QString>> _unfoldSlot;
};
