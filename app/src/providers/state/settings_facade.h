/*
 * Gives QML one object for settings that live in several separate state cells. QML reads a
 * property through its getter, and a change goes through the matching setter to the notifier of
 * the cell that owns the value. The change comes back as a signal, on which QML bindings call the
 * getter again. The facade itself holds a reference to the state container and one binding per
 * cell. registerSettingsFacade() has to run before QML that imports the module is loaded.
 */
#pragma once

#include "providers/bridge/cell_facade.h"
#include "providers/state/settings.h"

#include <QObject>
#include <QString>
#include <QVariant>

// The settings as QML sees them: one property per setting a view shows, whose NOTIFY fires only
// when that setting changed, and a typed setter per property that writes a changed copy of that
// one field into its settings cell. Enumerations cross by value name; the current profile id as
// decimal text ("" for none). A value QML gets wrong (an unknown name, an id that is no number) is
// logged and changes nothing.
class SettingsFacade : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
    Q_PROPERTY(bool minimizeOnExit READ minimizeOnExit NOTIFY minimizeOnExitChanged)
    Q_PROPERTY(bool autoLaunch READ autoLaunch NOTIFY autoLaunchChanged)
    Q_PROPERTY(bool silentLaunch READ silentLaunch NOTIFY silentLaunchChanged)
    Q_PROPERTY(bool autoRun READ autoRun NOTIFY autoRunChanged)
    Q_PROPERTY(bool autoCheckUpdate READ autoCheckUpdate NOTIFY autoCheckUpdateChanged)
    Q_PROPERTY(bool showTrayTitle READ showTrayTitle NOTIFY showTrayTitleChanged)
    Q_PROPERTY(bool onlyStatisticsProxy READ onlyStatisticsProxy NOTIFY onlyStatisticsProxyChanged)
    Q_PROPERTY(bool openLogs READ openLogs NOTIFY openLogsChanged)
    Q_PROPERTY(bool closeConnections READ closeConnections NOTIFY closeConnectionsChanged)
    Q_PROPERTY(bool isAnimateToPage READ isAnimateToPage NOTIFY isAnimateToPageChanged)
    Q_PROPERTY(bool showLabel READ showLabel NOTIFY showLabelChanged)
    Q_PROPERTY(bool developerMode READ developerMode NOTIFY developerModeChanged)
    Q_PROPERTY(bool disclaimerAccepted READ disclaimerAccepted NOTIFY disclaimerAcceptedChanged)
    Q_PROPERTY(bool hidden READ hidden NOTIFY hiddenChanged)
    Q_PROPERTY(QString testUrl READ testUrl NOTIFY testUrlChanged)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY themeModeChanged)
    Q_PROPERTY(QString schemeVariant READ schemeVariant NOTIFY schemeVariantChanged)
    Q_PROPERTY(bool pureBlack READ pureBlack NOTIFY pureBlackChanged)
    Q_PROPERTY(QVariant primaryColor READ primaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY systemProxyChanged)
    Q_PROPERTY(bool autoSetSystemDns READ autoSetSystemDns NOTIFY autoSetSystemDnsChanged)
    Q_PROPERTY(bool appendSystemDns READ appendSystemDns NOTIFY appendSystemDnsChanged)
    Q_PROPERTY(QString routeMode READ routeMode NOTIFY routeModeChanged)
    Q_PROPERTY(int mixedPort READ mixedPort NOTIFY mixedPortChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString logLevel READ logLevel NOTIFY logLevelChanged)
    Q_PROPERTY(bool ipv6 READ ipv6 NOTIFY ipv6Changed)
    Q_PROPERTY(bool allowLan READ allowLan NOTIFY allowLanChanged)
    Q_PROPERTY(bool unifiedDelay READ unifiedDelay NOTIFY unifiedDelayChanged)
    Q_PROPERTY(bool tcpConcurrent READ tcpConcurrent NOTIFY tcpConcurrentChanged)
    Q_PROPERTY(QString findProcessMode READ findProcessMode NOTIFY findProcessModeChanged)
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY tunEnableChanged)
    Q_PROPERTY(QString proxiesType READ proxiesType NOTIFY proxiesTypeChanged)
    Q_PROPERTY(QString proxiesSortType READ proxiesSortType NOTIFY proxiesSortTypeChanged)
    Q_PROPERTY(QString proxiesLayout READ proxiesLayout NOTIFY proxiesLayoutChanged)
    Q_PROPERTY(QString proxiesIconStyle READ proxiesIconStyle NOTIFY proxiesIconStyleChanged)
    Q_PROPERTY(QString proxyCardType READ proxyCardType NOTIFY proxyCardTypeChanged)
    Q_PROPERTY(bool overrideDns READ overrideDns NOTIFY overrideDnsChanged)
    Q_PROPERTY(QString currentProfileId READ currentProfileId NOTIFY currentProfileIdChanged)

public:
    // The container is kept by reference, so it has to outlive this object. A parent, when given,
    // deletes the facade in its own destructor, so that parent must go before the container does.
    explicit SettingsFacade(Container &container, QObject *parent = nullptr);

    // No property has a WRITE part, so an assignment in QML such as Settings.locale = "de" is
    // refused as a write to a read-only property. The change has to be written as the call
    // Settings.setLocale("de").
    QString locale() const;
    bool minimizeOnExit() const;
    bool autoLaunch() const;
    bool silentLaunch() const;
    bool autoRun() const;
    bool autoCheckUpdate() const;
    bool showTrayTitle() const;
    bool onlyStatisticsProxy() const;
    bool openLogs() const;
    bool closeConnections() const;
    bool isAnimateToPage() const;
    bool showLabel() const;
    bool developerMode() const;
    bool disclaimerAccepted() const;
    bool hidden() const;
    QString testUrl() const;
    QString themeMode() const;
    QString schemeVariant() const;
    bool pureBlack() const;
    // A QVariant can also hold no value, which a plain number or string property could not express
    // to QML.
    QVariant primaryColor() const;
    bool systemProxy() const;
    bool autoSetSystemDns() const;
    bool appendSystemDns() const;
    QString routeMode() const;
    int mixedPort() const;
    QString mode() const;
    QString logLevel() const;
    bool ipv6() const;
    bool allowLan() const;
    bool unifiedDelay() const;
    bool tcpConcurrent() const;
    QString findProcessMode() const;
    bool tunEnable() const;
    QString proxiesType() const;
    QString proxiesSortType() const;
    QString proxiesLayout() const;
    QString proxiesIconStyle() const;
    QString proxyCardType() const;
    bool overrideDns() const;
    // Text keeps a 64-bit id exact, because a QML number is a double and holds whole numbers
    // exactly only up to 2^53: the id 9007199254740993 would arrive as 9007199254740992. It also
    // keeps "no profile", the empty text, apart from the id 0, which is "0".
    QString currentProfileId() const;

    // Q_INVOKABLE makes these plain methods callable from QML. They return nothing, so a caller is
    // not told that its value was turned down: no signal follows either, and a control that
    // already shows the refused text keeps it until it reads the property again.
    Q_INVOKABLE void setLocale(const QString &value);
    Q_INVOKABLE void setMinimizeOnExit(bool value);
    Q_INVOKABLE void setAutoLaunch(bool value);
    Q_INVOKABLE void setSilentLaunch(bool value);
    Q_INVOKABLE void setAutoRun(bool value);
    Q_INVOKABLE void setAutoCheckUpdate(bool value);
    Q_INVOKABLE void setShowTrayTitle(bool value);
    Q_INVOKABLE void setOnlyStatisticsProxy(bool value);
    Q_INVOKABLE void setOpenLogs(bool value);
    Q_INVOKABLE void setCloseConnections(bool value);
    Q_INVOKABLE void setIsAnimateToPage(bool value);
    Q_INVOKABLE void setShowLabel(bool value);
    Q_INVOKABLE void setDeveloperMode(bool value);
    Q_INVOKABLE void setDisclaimerAccepted(bool value);
    Q_INVOKABLE void setHidden(bool value);
    Q_INVOKABLE void setTestUrl(const QString &value);
    Q_INVOKABLE void setThemeMode(const QString &value);
    Q_INVOKABLE void setSchemeVariant(const QString &value);
    Q_INVOKABLE void setPureBlack(bool value);
    Q_INVOKABLE void setPrimaryColor(const QVariant &value);
    Q_INVOKABLE void setSystemProxy(bool value);
    Q_INVOKABLE void setAutoSetSystemDns(bool value);
    Q_INVOKABLE void setAppendSystemDns(bool value);
    Q_INVOKABLE void setRouteMode(const QString &value);
    Q_INVOKABLE void setMixedPort(int value);
    Q_INVOKABLE void setMode(const QString &value);
    Q_INVOKABLE void setLogLevel(const QString &value);
    Q_INVOKABLE void setIpv6(bool value);
    Q_INVOKABLE void setAllowLan(bool value);
    Q_INVOKABLE void setUnifiedDelay(bool value);
    Q_INVOKABLE void setTcpConcurrent(bool value);
    Q_INVOKABLE void setFindProcessMode(const QString &value);
    Q_INVOKABLE void setTunEnable(bool value);
    Q_INVOKABLE void setProxiesType(const QString &value);
    Q_INVOKABLE void setProxiesSortType(const QString &value);
    Q_INVOKABLE void setProxiesLayout(const QString &value);
    Q_INVOKABLE void setProxiesIconStyle(const QString &value);
    Q_INVOKABLE void setProxyCardType(const QString &value);
    Q_INVOKABLE void setOverrideDns(bool value);
    Q_INVOKABLE void setCurrentProfileId(const QString &value);

Q_SIGNALS:
    // The signals carry no value: a binding reacts by calling the getter, so the new value has to
    // be readable before the signal is emitted. Each name must match the NOTIFY part of its
    // property. A new setting therefore needs four entries here: property, getter, setter and
    // signal.
    void localeChanged();
    void minimizeOnExitChanged();
    void autoLaunchChanged();
    void silentLaunchChanged();
    void autoRunChanged();
    void autoCheckUpdateChanged();
    void showTrayTitleChanged();
    void onlyStatisticsProxyChanged();
    void openLogsChanged();
    void closeConnectionsChanged();
    void isAnimateToPageChanged();
    void showLabelChanged();
    void developerModeChanged();
    void disclaimerAcceptedChanged();
    void hiddenChanged();
    void testUrlChanged();
    void themeModeChanged();
    void schemeVariantChanged();
    void pureBlackChanged();
    void primaryColorChanged();
    void systemProxyChanged();
    void autoSetSystemDnsChanged();
    void appendSystemDnsChanged();
    void routeModeChanged();
    void mixedPortChanged();
    void modeChanged();
    void logLevelChanged();
    void ipv6Changed();
    void allowLanChanged();
    void unifiedDelayChanged();
    void tcpConcurrentChanged();
    void findProcessModeChanged();
    void tunEnableChanged();
    void proxiesTypeChanged();
    void proxiesSortTypeChanged();
    void proxiesLayoutChanged();
    void proxiesIconStyleChanged();
    void proxyCardTypeChanged();
    void overrideDnsChanged();
    void currentProfileIdChanged();

private:
    // Writes a copy of the cell's record with one field changed; an equal record notifies nobody.
    template <typename H, typename F>
    void changeField(const H &handle, F change) {
        // The copy starts from the record that update() hands in, not from one read earlier, so
        // the other fields keep their present values: changing a to 5 in {a: 1, b: 2} gives {a: 5,
        // b: 2}. The parameter is auto so that one template serves the different record types. A
        // cell of a bare bool or optional has no copyWith and cannot be written through here.
        _container.notifier(handle).update([&](const auto &current) { return current.copyWith(change); });
    }
    void rejected(const QString &setting, const QString &value) const;

    // Declared before the bindings because members are initialised in declaration order and
    // destroyed in reverse: the reference is bound before the first binding is built.
    Container &_container;
    // There is one binding per cell, not per property. Several properties share a record, so the
    // arrival of a new record does not by itself say which setting changed; the old and new fields
    // have to be compared for the signals to stay separate.
    FacadeBinding<AppSettingProps> _app;
    FacadeBinding<ThemeProps> _theme;
    FacadeBinding<NetworkProps> _network;
    FacadeBinding<PatchDravoConfig> _patch;
    FacadeBinding<ProxiesStyleProps> _style;
    // This cell and the next hold a bare value, not a record, so a change of the cell is a change
    // of its one property.
    FacadeBinding<bool> _overrideDns;
    FacadeBinding<std::optional<qint64>> _currentProfileId;
};

// Makes the facade the QML singleton "Settings" of the module "Ostrel.State" 1.0, built from the
// engine's state container.
void registerSettingsFacade();
