#pragma once

// The live values of one proxy of a group, watched on their own: whether it is the group's
// selected proxy, the group's stored pick (for groups whose member the core picks), its delay and
// pending mark, its description; and what tapping it or its delay does. The grids take these
// values from their models (one cell per grid); this watcher serves single items, such as a list
// header following its group's selection.

#include "models/dravo_config.h"
#include "providers/bridge/cell_watcher.h"

#include <QQmlEngine>

#include <qcoro/qcoroqmltask.h>

#include <optional>

// What tapping a proxy card and its delay do, shared by the card models and the header's watcher.
namespace proxy_card {
// The selection flow of a tap: false (and a warning notice) when the group takes no pick.
bool select(Container &container, const QString &groupName, const QString &groupType, const QString &proxyName);
// Tests a proxy with its group's test URL ("" for the default).
QCoro::QmlTask testDelay(Container *container, const Proxy &proxy, const QString &testUrl, QObject *context);
} // namespace proxy_card

class ProxyCardState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY inputsChanged)
    // The group's type by name (Selector, URLTest, ...).
    Q_PROPERTY(QString groupType READ groupType WRITE setGroupType NOTIFY inputsChanged)
    Q_PROPERTY(QString testUrl READ testUrl WRITE setTestUrl NOTIFY inputsChanged)
    Q_PROPERTY(QString proxyName READ proxyName WRITE setProxyName NOTIFY inputsChanged)
    Q_PROPERTY(QString proxyType READ proxyType WRITE setProxyType NOTIFY inputsChanged)
    // Whether the description is shown (the large card); only then is it watched.
    Q_PROPERTY(bool withDesc READ withDesc WRITE setWithDesc NOTIFY inputsChanged)

    Q_PROPERTY(bool selected READ selected NOTIFY selectedChanged)
    // The member the group shows as selected ("" for none).
    Q_PROPERTY(QString shownName READ shownName NOTIFY shownNameChanged)
    // The group's stored pick is this proxy (shown on groups whose member the core picks).
    Q_PROPERTY(bool pinned READ pinned NOTIFY pinnedChanged)
    Q_PROPERTY(bool hasDelay READ hasDelay NOTIFY delayChanged)
    Q_PROPERTY(int delay READ delay NOTIFY delayChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QString desc READ desc NOTIFY descChanged)

public:
    explicit ProxyCardState(QObject *parent = nullptr);

    QString groupName() const { return _groupName; }
    QString groupType() const { return _groupType; }
    QString testUrl() const { return _testUrl; }
    QString proxyName() const { return _proxy.name; }
    QString proxyType() const { return _proxy.type; }
    bool withDesc() const { return _withDesc; }
    void setGroupName(const QString &v) { setInput(_groupName, v, groupSlots); }
    void setGroupType(const QString &v) { setInput(_groupType, v, groupSlots); }
    void setTestUrl(const QString &v) { setInput(_testUrl, v, delaySlots); }
    void setProxyName(const QString &v) { setInput(_proxy.name, v, delaySlots | descSlot); }
    void setProxyType(const QString &v) { setInput(_proxy.type, v, descSlot); }
    void setWithDesc(bool v) { setInput(_withDesc, v, descSlot); }

    bool selected() const { return _selected; }
    QString shownName() const { return _shown.value_or(QString()); }
    bool pinned() const { return _pinned; }
    bool hasDelay() const { return _delay.has_value(); }
    int delay() const { return static_cast<int>(_delay.value_or(0)); }
    bool pending() const { return _pending; }
    QString desc() const { return _desc; }

    // The selection flow of a tap: false (and a warning notice) when the group takes no pick.
    Q_INVOKABLE bool select();
    // Tests this proxy with the group's test URL.
    Q_INVOKABLE QCoro::QmlTask testDelay();

Q_SIGNALS:
    void inputsChanged();
    void selectedChanged();
    void shownNameChanged();
    void pinnedChanged();
    void delayChanged();
    void pendingChanged();
    void descChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    // Which watched cells an input feeds.
    enum Slots { groupSlots = 1, delaySlots = 2, descSlot = 4 };
    template <typename T>
    void setInput(T &field, const T &value, int slots) {
        if (field == value)
            return;
        field = value;
        Q_EMIT inputsChanged();
        if (_container)
            watchSlots(*_container, slots);
    }
    void watchSlots(Container &container, int slots);
    void refreshFromGroup();
    std::optional<QString> testUrlKey() const;

    Container *_container = nullptr;
    QString _groupName;
    QString _groupType;
    QString _testUrl;
    Proxy _proxy;
    bool _withDesc = false;

    bool _selected = false;
    bool _pinned = false;
    std::optional<qint64> _delay;
    bool _pending = false;
    QString _desc;

    std::optional<QString> _shown; // the group's selected member
    std::optional<QString> _stored; // the group's stored pick
    WatchSlot<std::optional<QString>> _selectedSlot;
    WatchSlot<std::optional<QString>> _pinnedSlot;
    WatchSlot<std::optional<qint64>> _delaySlot;
    WatchSlot<bool> _pendingSlot;
    WatchSlot<QString> _descSlot;
};
