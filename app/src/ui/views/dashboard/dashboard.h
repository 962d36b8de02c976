#pragma once

// The dashboard's C++ side: the widget registry (grid cells and platforms of every widget), the
// grid metrics, and the small watcher items its widgets bind to. Each watcher shows a few state
// cells and calls the matching actions; the QML widgets keep only layout.

#include "common/clock.h"
#include "common/fixed_list.h"
#include "enum/enum.h"
#include "models/config.h"
#include "models/patch_dravo_config.h"
#include "models/profile.h"
#include "models/runtime.h"
#include "models/view_state.h"
#include "providers/bridge/cell_watcher.h"
#include "ui/kit/charts.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariant>

#include <optional>

#include <qcoro/qcoroqmltask.h>

class ActivePolling;

namespace dashboard_registry {
// Horizontal cells out of 16 that the widget's grid item spans.
int cellsOf(DashboardWidget widget);
bool isOffered(DashboardWidget widget, SupportPlatform platform = SupportPlatformExt::currentPlatform());
// The stored values offered here, in stored order.
QList<DashboardWidget> shown(const QList<DashboardWidget> &stored);
// Every offered value not among the shown ones, in enumeration order.
QList<DashboardWidget> addable(const QList<DashboardWidget> &stored);
// The constant grid item of a value: {widget: name, crossAxisCellCount: cells}.
QVariantMap itemOf(DashboardWidget widget);
// The value whose registry item equals the item; throws for an item of no value.
DashboardWidget widgetOf(const QVariant &item);

// Grid metrics for a content width w: 8 columns below 480, 12 up to 840, 16 above.
int columnCount(double width);
// 14 shrunk with a text scale below 1, never grown.
double gridSpacing(double textScale);
// The width of a 4-cell item at width w.
double cellWidth(double width, double textScale);

// A two-letter country code as its flag (regional indicator letters); any other code unchanged.
QString flagOf(const QString &countryCode);
} // namespace dashboard_registry

// Registry and metrics for QML.
class DashboardGrid : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static int columnCount(double width) { return dashboard_registry::columnCount(width); }
    Q_INVOKABLE static double spacing();
    Q_INVOKABLE static double cellWidth(double width);
    Q_INVOKABLE static QString flagOf(const QString &code) { return dashboard_registry::flagOf(code); }
};

// The stored dashboard layout: the grid items shown, the items that can be added, and the store
// of an edited list.
class DashboardLayout : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList addable READ addable NOTIFY itemsChanged)
public:
    explicit DashboardLayout(QObject *parent = nullptr);
    ~DashboardLayout() override;
    QVariantList items() const { return _items; }
    QVariantList addable() const { return _addable; }
    // Stores the grid's items, in order, as the dashboard widgets (every other setting kept). An
    // empty list is never stored; false then.
    Q_INVOKABLE bool store(const QVariantList &items);

Q_SIGNALS:
    void itemsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void take(const DashboardState &state);
    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<DashboardState>> _state;
    QVariantList _items;
    QVariantList _addable;
};

// Whether the proxy runs, its run time and the start action.
class RunningState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasProfiles READ hasProfiles NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool suspended READ suspended NOTIFY changed)
    Q_PROPERTY(QString runTimeText READ runTimeText NOTIFY changed)
    // From 100 hours on the first digit is drawn heavier.
    Q_PROPERTY(bool longRun READ longRun NOTIFY changed)
public:
    explicit RunningState(QObject *parent = nullptr);
    ~RunningState() override;
    bool hasProfiles() const { return _hasProfiles; }
    bool running() const { return _running; }
    bool suspended() const { return _suspended; }
    QString runTimeText() const;
    bool longRun() const;
    Q_INVOKABLE void toggleRunning();

Q_SIGNALS:
    void changed();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<QList<Profile>>> _profiles;
    std::unique_ptr<WatchSlot<bool>> _start;
    std::unique_ptr<WatchSlot<bool>> _suspend;
    std::unique_ptr<WatchSlot<std::optional<qint64>>> _runTime;
    bool _hasProfiles = false;
    bool _running = false;
    bool _suspended = false;
    std::optional<qint64> _runTimeMs;
};

// The per-second traffic samples as a line chart model and the totals as a donut model. The
// models get a new revision only when the cells hold new figures.
class TrafficFigures : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
    Q_PROPERTY(LineChartModel *speedModel READ speedModel CONSTANT)
    Q_PROPERTY(DonutChartModel *totalModel READ totalModel CONSTANT)
    // Number and unit texts of the totals.
    Q_PROPERTY(QStringList upload READ upload NOTIFY totalChanged)
    Q_PROPERTY(QStringList download READ download NOTIFY totalChanged)
    Q_PROPERTY(QColor uploadColor READ uploadColor WRITE setUploadColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor downloadColor READ downloadColor WRITE setDownloadColor NOTIFY colorsChanged)
public:
    explicit TrafficFigures(QObject *parent = nullptr);
    ~TrafficFigures() override;
    QString speedText() const { return _speedText; }
    LineChartModel *speedModel() { return &_speedModel; }
    DonutChartModel *totalModel() { return &_totalModel; }
    QStringList upload() const { return _upload; }
    QStringList download() const { return _download; }
    QColor uploadColor() const { return _uploadColor; }
    void setUploadColor(const QColor &c);
    QColor downloadColor() const { return _downloadColor; }
    void setDownloadColor(const QColor &c);

Q_SIGNALS:
    void speedChanged();
    void totalChanged();
    void colorsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void takeSamples(const FixedList<Traffic> &samples);
    void takeTotal(const Traffic &total);
    void publishTotal();
    std::unique_ptr<WatchSlot<FixedList<Traffic>>> _samples;
    std::unique_ptr<WatchSlot<Traffic>> _total;
    QString _speedText;
    LineChartModel _speedModel;
    DonutChartModel _totalModel;
    QStringList _upload;
    QStringList _download;
    double _up = 0;
    double _down = 0;
    QColor _uploadColor;
    QColor _downloadColor;
};

// The public-address check and the machine's own address.
class NetworkFigures : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY detectionChanged)
    Q_PROPERTY(bool hasIpInfo READ hasIpInfo NOTIFY detectionChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY detectionChanged)
    Q_PROPERTY(QString flag READ flag NOTIFY detectionChanged)
    // Absent (undefined) while unknown; "" without network.
    Q_PROPERTY(QVariant localIp READ localIp NOTIFY localIpChanged)
public:
    explicit NetworkFigures(QObject *parent = nullptr);
    ~NetworkFigures() override;
    bool loading() const { return _loading; }
    bool hasIpInfo() const { return _hasIpInfo; }
    QString ip() const { return _ip; }
    QString flag() const { return _flag; }
    QVariant localIp() const { return _localIp ? QVariant(*_localIp) : QVariant(); }

Q_SIGNALS:
    void detectionChanged();
    void localIpChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    std::unique_ptr<WatchSlot<NetworkDetectionState>> _detection;
    std::unique_ptr<WatchSlot<std::optional<QString>>> _local;
    bool _loading = false;
    bool _hasIpInfo = false;
    QString _ip;
    QString _flag;
    std::optional<QString> _localIp;
};

// The outbound mode and its change through the setup action.
class OutboundModeState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
public:
    explicit OutboundModeState(QObject *parent = nullptr);
    ~OutboundModeState() override;
    QString mode() const { return _mode; }
    // An unknown or empty name is ignored.
    Q_INVOKABLE void changeMode(const QString &mode);

Q_SIGNALS:
    void modeChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<PatchDravoConfig>> _patch;
    QString _mode;
};

// The memory figure: the application's resident memory plus the core's while it is connected,
// read by an attached foreground-only poller.
class MemoryFigure : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double bytes READ bytes NOTIFY bytesChanged)
    Q_PROPERTY(QStringList parts READ parts NOTIFY bytesChanged)
public:
    explicit MemoryFigure(QObject *parent = nullptr);
    ~MemoryFigure() override;
    double bytes() const { return _bytes; }
    QStringList parts() const;
    // The poller whose polls read the figure.
    Q_INVOKABLE void attach(ActivePolling *polling);
    Q_INVOKABLE void requestGc();
    // One reading; a failure is logged and the figure stays.
    QCoro::Task<> update(std::function<bool()> isCurrent);
    // The application's own resident memory in bytes (0 when unknown).
    static double residentMemory();

Q_SIGNALS:
    void bytesChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override { _container = nullptr; }

private:
    Container *_container = nullptr;
    double _bytes = 0;
};

// The core-status button's state: the status shown, held on "connecting" for 600 ms once the
// core starts connecting, and the restart after a confirmation.
class CoreStatusState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString shownStatus READ shownStatus NOTIFY shownChanged)
    Q_PROPERTY(bool holding READ holding NOTIFY shownChanged)
public:
    static constexpr std::chrono::milliseconds kHold{600};
    explicit CoreStatusState(QObject *parent = nullptr);
    ~CoreStatusState() override;
    QString shownStatus() const;
    bool holding() const { return _hold.active(); }
    // Asks before restarting the core; ignored while the hold lasts or while connecting.
    Q_INVOKABLE void restart();
    QCoro::Task<> restartTask();

Q_SIGNALS:
    void shownChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void take(CoreStatus status);
    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<CoreStatus>> _status;
    CoreStatus _last = CoreStatus::disconnected;
    TimerHandle _hold;
};

// The network setting rows: each property shows one field of a settings record, each setter
// writes a copy of that record with only the field replaced (an equal record stores nothing).
class NetworkSettings : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY changed)
    Q_PROPERTY(QString tunStack READ tunStack NOTIFY changed)
    Q_PROPERTY(QStringList tunStacks READ tunStacks CONSTANT)
    Q_PROPERTY(bool autoSetSystemDns READ autoSetSystemDns NOTIFY changed)
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY changed)
    Q_PROPERTY(QStringList bypassDomain READ bypassDomain NOTIFY changed)
    Q_PROPERTY(bool vpnEnable READ vpnEnable NOTIFY changed)
    Q_PROPERTY(bool vpnSystemProxy READ vpnSystemProxy NOTIFY changed)
    Q_PROPERTY(bool authenticationEnable READ authenticationEnable NOTIFY changed)
public:
    explicit NetworkSettings(QObject *parent = nullptr);
    ~NetworkSettings() override;
    bool tunEnable() const;
    QString tunStack() const;
    QStringList tunStacks() const;
    bool autoSetSystemDns() const;
    bool systemProxy() const;
    QStringList bypassDomain() const;
    bool vpnEnable() const;
    bool vpnSystemProxy() const;
    bool authenticationEnable() const;

    Q_INVOKABLE void setTunEnable(bool value);
    // An unknown stack name is ignored.
    Q_INVOKABLE void setTunStack(const QString &value);
    Q_INVOKABLE void setAutoSetSystemDns(bool value);
    Q_INVOKABLE void setSystemProxy(bool value);
    Q_INVOKABLE void setBypassDomain(const QStringList &value);
    Q_INVOKABLE void setVpnEnable(bool value);
    Q_INVOKABLE void setVpnSystemProxy(bool value);

Q_SIGNALS:
    void changed();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    Container *_container = nullptr;
    std::unique_ptr<WatchSlot<PatchDravoConfig>> _patch;
    std::unique_ptr<WatchSlot<NetworkProps>> _network;
    std::unique_ptr<WatchSlot<VpnProps>> _vpn;
};
