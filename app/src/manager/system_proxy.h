#pragma once

// The desktop's proxy settings: the GNOME proxy settings through gsettings (also read by most GTK
// and Chromium-based programs) and, on KDE, kioslaverc through kreadconfig/kwriteconfig. Before the
// first change the values the user had are recorded in a small file of their own, written
// atomically, together with what the client writes to each key; stopping writes the user's values
// back, and a record left behind by a crash is restored by the next stop. A key is restored only
// while it still holds what the client wrote: a key the user changed meanwhile (say, after a crash)
// stays as the user set it. Without a record nothing is switched off: a proxy the client did not set
// stays the user's. The user's proxy authentication is switched off with the rest while the desktop
// points at the local port (the port needs none), and comes back with the rest.

#include "common/json.h"
#include "common/serial_task_scheduler.h"
#include "models/view_state.h"
#include "manager/cell_subscriptions.h"
#include "plugins/command_runner.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// Where the tools live; an empty path leaves that desktop's settings alone.
struct SystemProxyTools {
    QString gsettings;
    QString kreadconfig;
    QString kwriteconfig;

    // gsettings when installed; the KDE tools when installed and the session is KDE.
    static SystemProxyTools detect();
};

// Persistence of the recorded user settings.
struct SystemProxyRecordStore {
    std::function<std::optional<Json>()> read;
    // False when the record could not be stored.
    std::function<bool(const Json &)> write;
    std::function<void()> clear;

    // The record in its own file (0600, replaced atomically). Without the file, a record an
    // earlier version left in `legacy` is read from there; storing or clearing clears it there.
    static SystemProxyRecordStore file(const QString &path, SystemProxyRecordStore legacy = {});
    // Where earlier versions kept the record: the preference store.
    static SystemProxyRecordStore legacyPreferences();
    // "system_proxy_record.json" in the home directory.
    static QString defaultPath();
};

// One desktop setting: a gsettings schema and key, or a kioslaverc group and key.
struct DesktopProxyValue {
    enum class Tool { gsettings, kconfig };
    Tool tool = Tool::gsettings;
    QString group;
    QString key;
    // The value as the tool prints and reads it (GVariant text for gsettings); absent for a
    // KDE key that was not set.
    std::optional<QString> value;
    // In a record: what the client wrote to the key, as the tool prints it (and, while a write
    // may be under way, as it was written). Absent in records of earlier versions, whose values
    // are restored whatever the key holds.
    std::optional<QList<QString>> written;
};

namespace SystemProxyCommands {
// A GVariant string literal whose content cannot end the literal: quote, backslash and control
// characters are escaped.
QString gvariantString(const QString &text);
// A GVariant array of strings ("@as []" when empty).
QString gvariantStringList(const QList<QString> &list);
// The settings the proxy writes, in the order written; the switch ("mode", "ProxyType") comes last.
QList<DesktopProxyValue> proxyValues(const SystemProxyTools &tools, int port, const QList<QString> &bypass);
// The command that writes one value (an absent KDE value deletes the key).
Command writeCommand(const SystemProxyTools &tools, const DesktopProxyValue &value);
Command readCommand(const SystemProxyTools &tools, const DesktopProxyValue &value);
Json recordToJson(const QList<DesktopProxyValue> &values);
// Absent when the stored record is not one this client wrote.
std::optional<QList<DesktopProxyValue>> recordFromJson(const Json &json);
} // namespace SystemProxyCommands

class SystemProxy {
public:
    SystemProxy(SystemProxyTools tools, CommandRunner &runner, SystemProxyRecordStore store);

    // False at once for a port outside 1-65535 or without any tool; false when the user's
    // settings cannot be read and recorded (nothing is changed then).
    QCoro::Task<bool> startProxy(int port, QList<QString> bypass);
    // Writes back the recorded settings and then forgets the record; true when there is nothing
    // to restore. The record is kept when a write fails, for the next attempt.
    QCoro::Task<bool> stopProxy();

private:
    QCoro::Task<std::optional<QList<DesktopProxyValue>>> recordUserValues(const QList<DesktopProxyValue> &ours);
    // The key's current value as the tool prints it; none when it cannot be read.
    QCoro::Task<std::optional<std::optional<QString>>> readValue(const DesktopProxyValue &value);
    void load();

    SystemProxyTools _tools;
    CommandRunner &_runner;
    SystemProxyRecordStore _store;
    bool _loaded = false;
    std::optional<QList<DesktopProxyValue>> _record;
};

// The process-wide system proxy, created on first use with the detected tools.
SystemProxy *proxy();

// Keeps the desktop proxy in line with the proxy state: each changed state appends one update to a
// serial chain, so updates never overlap and run in the order of the changes.
class ProxyManager {
public:
    // proxy: null runs nothing.
    explicit ProxyManager(SystemProxy *proxy);

    // Follows the proxy-state cell, the current value first; stop ends the subscription (pending
    // updates still run).
    void start(Container &container);
    void stop();

    // Every value of the proxy-state cell, the current one first.
    void onProxyState(const ProxyState &state);

    // The exit's stop: waits for the pending updates, then restores the user's settings; later
    // states are ignored.
    QCoro::Task<bool> stopForExit();

    // Completes once every update appended so far has run.
    QCoro::Task<> idle();

private:
    QCoro::Task<> update(ProxyState state);

    SystemProxy *_proxy;
    SerialTaskScheduler _chain;
    std::optional<ProxyState> _previous;
    bool _closed = false;
    CellSubscriptions _cells;
};
