#pragma once

// TUN mode's DNS takeover: while it is wanted, the NetworkManager connection of the default route
// gets one extra resolver appended to its DNS servers; the servers it had before are stored first
// (the "system_dns_record" preference), so they are written back later, also after a crash.

#include "enum/enum.h"
#include "models/system_dns_record.h"
#include "plugins/command_runner.h"
#include "providers/state/global_state.h"

#include "common/serial_task_scheduler.h"
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The command layer: the default route through `ip`, the connection's DNS servers through `nmcli`.
class NetworkCommands {
public:
    struct Tools {
        QString ip = QStringLiteral("/usr/sbin/ip");
        QString nmcli = QStringLiteral("/usr/bin/nmcli");
    };

    NetworkCommands(Tools tools, CommandRunner &runner) : _tools(std::move(tools)), _runner(runner) {}

    // The NetworkManager connection of the default route's interface, or absent.
    QCoro::Task<std::optional<QString>> resolveDefaultService();
    // The connection's own DNS servers, or absent when they cannot be read or hold something
    // that is not an IP address.
    QCoro::Task<std::optional<QList<QString>>> readDnsServers(QString service);
    // Replaces the connection's DNS servers and reapplies it to its active devices; every entry
    // must be an IP address. Failures are logged at error level.
    QCoro::Task<bool> writeDnsServers(QString service, QList<QString> servers);

    // The interface of the first line of `ip -o route show default`, or absent.
    static std::optional<QString> parseDefaultInterface(const QString &output);
    // One value printed by `nmcli -g`, with its escapes ("\:" and "\\") undone.
    static QString unescapeNmcliValue(const QString &value);
    // A comma-separated `nmcli -g` list; absent when an entry is not an IP address.
    static std::optional<QList<QString>> parseDnsServers(const QString &output);

private:
    QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments, LogLevel level);

    Tools _tools;
    CommandRunner &_runner;
};

// Persistence of the record: the preference store's "system_dns_record" operations.
struct SystemDnsStore {
    std::function<std::optional<SystemDnsRecord>()> read;
    std::function<void(const SystemDnsRecord &)> write;
    std::function<void()> clear;

    static SystemDnsStore preferences();
};

class SystemDnsCoordinator {
public:
    // The public resolver appended to the connection's servers unless configured otherwise.
    static inline const QString defaultDnsServer = QStringLiteral("1.1.1.1");

    SystemDnsCoordinator(NetworkCommands &commands, SystemDnsStore store, QString dnsServer = defaultDnsServer);

    // Sets whether the takeover is wanted (fed from the should-patch-DNS state) and converges.
    QCoro::Task<> sync(bool enabled);
    // Converges again with the wish unchanged; called after every network change.
    QCoro::Task<> resync();
    // At exit: the takeover is released and further requests are ignored.
    QCoro::Task<> shutdown();

    const std::optional<SystemDnsRecord> &heldRecord() const { return _heldRecord; }

private:
    QCoro::Task<> enqueue();
    QCoro::Task<> converge();
    QCoro::Task<> apply();
    QCoro::Task<> reapply();
    QCoro::Task<> release();
    QCoro::Task<> takeOver(SystemDnsRecord record, bool alreadyPresent);

    NetworkCommands &_commands;
    SystemDnsStore _store;
    QString _dnsServer;
    SerialTaskScheduler _queue;
    bool _desired = false;
    bool _loaded = false;
    bool _closed = false;
    std::optional<SystemDnsRecord> _heldRecord;
};

// The process-wide coordinator over /usr/sbin/ip and /usr/bin/nmcli.
SystemDnsCoordinator &systemDnsCoordinator();

// The core's TUN rights (the state layer's port) as file capabilities on the core executable (never a set-user-id root binary): set
// through pkexec and setcap, checked with getcap.
class FileCapabilityPrivileges : public CorePrivileges {
public:
    struct Tools {
        QString core;
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString setcap = QStringLiteral("/usr/sbin/setcap");
        QString getcap = QStringLiteral("/usr/sbin/getcap");
    };
    static inline const QString capabilities = QStringLiteral("cap_net_admin,cap_net_bind_service,cap_net_raw=+ep");

    FileCapabilityPrivileges(Tools tools, CommandRunner &runner) : _tools(std::move(tools)), _runner(runner) {}

    QCoro::Task<bool> checkIsAdmin() override;
    // A failure to start pkexec is passed to the caller.
    QCoro::Task<AuthorizeCode> authorizeCore() override;

    // Whether getcap's answer for path grants the three capabilities effective and permitted.
    static bool hasCapabilities(const QString &output, const QString &path);

private:
    Tools _tools;
    CommandRunner &_runner;
};

// The process-wide rights check for the bundled core.
CorePrivileges &corePrivileges();
