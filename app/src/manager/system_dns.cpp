/*
 * Appends one resolver to the DNS servers of the default route's connection and later writes the
 * earlier list back; it also checks and grants the core's file capabilities. Requests to the
 * coordinator set a wish and queue converge, which goes to apply or release according to that
 * wish. _heldRecord says which connection is taken over and what to restore, and the store keeps a
 * copy that outlives the process. The command layer reports failures as absent or false, so the
 * coordinator can log, skip and try again on a later request.
 */
#include "manager/system_dns.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/common_print.h"
#include "database/preferences.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

namespace {

// Accepts IPv4 and IPv6 literals; a host name is rejected, because setAddress does no lookup.
bool isIpAddress(const QString &text) {
    QHostAddress address;
    return !text.isEmpty() && address.setAddress(text);
}

} // namespace

// ---- NetworkCommands ----

QCoro::Task<std::optional<CommandResult>> NetworkCommands::run(QString program, QStringList arguments, LogLevel level) {
    const Command command{program, arguments};
    try {
        CommandResult result = co_await _runner.process(program, arguments);
        if (result.exitCode != 0) {
            commonPrint().log(QStringLiteral("%1 exited with %2: %3").arg(command.text()).arg(result.exitCode).arg(result.standardError.trimmed()),
                              level);
            co_return std::nullopt;
        }
        co_return result;
    } catch (...) {
        // A command that cannot be run ends like one with a non-zero exit code: logged at the
        // caller's level and returned as absent, so callers have one failure to test for.
        commonPrint().log(command.text() + QStringLiteral(" failed: ") + compactError(std::current_exception()), level);
        co_return std::nullopt;
    }
}

// Takes the word after "dev" on the first line: "default via GATEWAY dev eth0 proto dhcp" gives
// eth0. With several default routes only the first printed one counts.
std::optional<QString> NetworkCommands::parseDefaultInterface(const QString &output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QStringList words = lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype dev = words.indexOf(QStringLiteral("dev"));
    // A line that ends in "dev" names no interface, so the word after it must exist before it is
    // read.
    if (dev < 0 || dev + 1 >= words.size())
        return std::nullopt;
    return words[dev + 1];
}

// Drops each escaping backslash and copies the next character as it is, so "a\:b" becomes "a:b". A
// lone backslash at the very end has nothing to escape and is kept.
QString NetworkCommands::unescapeNmcliValue(const QString &value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

// Empty output gives an empty list, not an absent one: the connection has no servers of its own,
// which is a state that can be restored. One entry that is no address makes the whole list absent,
// so a partial list is not recorded as the user's.
std::optional<QList<QString>> NetworkCommands::parseDnsServers(const QString &output) {
    QList<QString> servers;
    for (const QString &entry : output.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString server = unescapeNmcliValue(entry.trimmed());
        if (!isIpAddress(server))
            return std::nullopt;
        servers.append(server);
    }
    return servers;
}

// Works in two steps: the route gives the interface, then nmcli names the connection active on it.
// An interface without a connection gives an empty name, which counts as absent.
QCoro::Task<std::optional<QString>> NetworkCommands::resolveDefaultService() {
    const QStringList routeArguments{QStringLiteral("-o"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")};
    const auto route = co_await run(_tools.ip, routeArguments, LogLevel::warning);
    if (!route)
        co_return std::nullopt;
    const std::optional<QString> interface = parseDefaultInterface(route->standardOutput);
    if (!interface)
        co_return std::nullopt;
    const QStringList deviceArguments{QStringLiteral("-g"), QStringLiteral("GENERAL.CONNECTION"), QStringLiteral("device"),
                                      QStringLiteral("show"), *interface};
    const auto device = co_await run(_tools.nmcli, deviceArguments, LogLevel::warning);
    if (!device)
        co_return std::nullopt;
    const QString name = unescapeNmcliValue(device->standardOutput.trimmed());
    if (name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<std::optional<QList<QString>>> NetworkCommands::readDnsServers(QString service) {
    const QStringList arguments{QStringLiteral("-g"), QStringLiteral("ipv4.dns"), QStringLiteral("connection"),
                                QStringLiteral("show"), QStringLiteral("id"), service};
    const auto result = co_await run(_tools.nmcli, arguments, LogLevel::warning);
    if (!result)
        co_return std::nullopt;
    co_return parseDnsServers(result->standardOutput);
}

QCoro::Task<bool> NetworkCommands::writeDnsServers(QString service, QList<QString> servers) {
    // The whole list is checked before the first command, so a bad entry changes nothing. An empty
    // list passes and is joined to an empty value, which clears the connection's servers.
    for (const QString &server : servers) {
        if (!isIpAddress(server)) {
            commonPrint().log(QStringLiteral("Not an IP address: ") + server, LogLevel::error);
            co_return false;
        }
    }
    const QStringList modifyArguments{QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"), service,
                                      QStringLiteral("ipv4.dns"), servers.join(QLatin1Char(','))};
    const auto modified = co_await run(_tools.nmcli, modifyArguments, LogLevel::error);
    if (!modified)
        co_return false;
    // The change reaches a running connection only when it is reapplied to its devices.
    const QStringList devicesArguments{QStringLiteral("-g"), QStringLiteral("GENERAL.DEVICES"), QStringLiteral("connection"),
                                       QStringLiteral("show"), QStringLiteral("id"), service};
    const auto devices = co_await run(_tools.nmcli, devicesArguments, LogLevel::error);
    if (!devices)
        co_return false;
    // A connection that is not active prints no devices; the loop then has nothing to do and the
    // changed profile alone counts as success.
    const QStringList names = devices->standardOutput.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &device : names) {
        const QStringList reapplyArguments{QStringLiteral("device"), QStringLiteral("reapply"), unescapeNmcliValue(device)};
        const auto reapplied = co_await run(_tools.nmcli, reapplyArguments, LogLevel::error);
        if (!reapplied)
            co_return false;
    }
    co_return true;
}

// ---- SystemDnsCoordinator ----

SystemDnsStore SystemDnsStore::preferences() {
    return {.read = [] { return ::preferences().getSystemDnsRecordNow(); },
            .write = [](const SystemDnsRecord &record) { ::preferences().saveSystemDnsRecordNow(record); },
            .clear = [] { ::preferences().clearSystemDnsRecordNow(); }};
}

SystemDnsCoordinator::SystemDnsCoordinator(NetworkCommands &commands, SystemDnsStore store, QString dnsServer)
    : _commands(commands), _store(std::move(store)), _dnsServer(std::move(dnsServer)) {}

// Exceptions end here as a log entry, so whoever awaits a request does not see them. converge
// reads _desired when it runs instead of taking it as an argument, so a queued run acts on the
// latest wish.
QCoro::Task<> SystemDnsCoordinator::enqueue() {
    co_await _queue.run([this]() -> QCoro::Task<> {
        try {
            co_await converge();
        } catch (...) {
            commonPrint().log(QStringLiteral("System DNS update failed: ") + compactError(std::current_exception()), LogLevel::error);
        }
    });
}

QCoro::Task<> SystemDnsCoordinator::sync(bool enabled) {
    // After shutdown the wish must stay off, so the request is replaced by an empty task, which
    // the caller can still await.
    if (_closed)
        return _queue.run([]() -> QCoro::Task<> { co_return; });
    // This is a plain function, not a coroutine, so the wish changes at the call itself, before
    // the returned task is awaited.
    _desired = enabled;
    return enqueue();
}

QCoro::Task<> SystemDnsCoordinator::resync() {
    if (_closed)
        return _queue.run([]() -> QCoro::Task<> { co_return; });
    return enqueue();
}

QCoro::Task<> SystemDnsCoordinator::shutdown() {
    // Closing comes first and takes effect at the call, so a later sync cannot switch the takeover
    // on again behind the final release.
    _closed = true;
    _desired = false;
    return enqueue();
}

QCoro::Task<> SystemDnsCoordinator::converge() {
    // The stored record is read once, at the first run; from then on _heldRecord is kept in step
    // with the store. A record left by an earlier process is therefore released even if the first
    // wish is off.
    if (!_loaded) {
        _loaded = true;
        _heldRecord = _store.read();
    }
    if (_desired)
        co_await apply();
    else
        co_await release();
}

QCoro::Task<> SystemDnsCoordinator::release() {
    if (!_heldRecord)
        co_return;
    const SystemDnsRecord held = *_heldRecord;
    const bool restored = co_await _commands.writeDnsServers(held.service, held.servers);
    // The record is dropped only after the servers are written back. On failure it stays in memory
    // and in the store, so the next converge can try again.
    if (restored) {
        _heldRecord.reset();
        _store.clear();
    } else {
        commonPrint().log(QStringLiteral("Failed to restore the system DNS of ") + _heldRecord->service, LogLevel::warning);
    }
}

QCoro::Task<> SystemDnsCoordinator::apply() {
    const std::optional<QString> service = co_await _commands.resolveDefaultService();
    if (!service) {
        commonPrint().log(QStringLiteral("Skipped the system DNS update, no default network service"), LogLevel::warning);
        co_return;
    }
    if (_heldRecord) {
        // The takeover already covers this connection, so it only needs checking; taking it over
        // from scratch could record the added resolver as one of the user's servers.
        if (_heldRecord->service == *service) {
            co_await reapply();
            co_return;
        }
        // The default route moved to another connection, so the old one gets its servers back
        // first. There is room for one record only: if the release fails, a new takeover would
        // overwrite the list still owed to the old connection, so apply stops.
        co_await release();
        if (_heldRecord) {
            commonPrint().log(QStringLiteral("Skipped the system DNS update, %1 still holds it").arg(_heldRecord->service),
                              LogLevel::warning);
            co_return;
        }
    }
    const auto servers = co_await _commands.readDnsServers(*service);
    if (!servers) {
        commonPrint().log(QStringLiteral("Skipped the system DNS update, unable to read ") + *service, LogLevel::warning);
        co_return;
    }
    const SystemDnsRecord record{.service = *service, .servers = *servers};
    co_await takeOver(record, servers->contains(_dnsServer));
}

// Needs _heldRecord to be set, which apply checks before the call. If the resolver is still in the
// list nothing is written.
QCoro::Task<> SystemDnsCoordinator::reapply() {
    const QString service = _heldRecord->service;
    const auto servers = co_await _commands.readDnsServers(service);
    if (!servers) {
        commonPrint().log(QStringLiteral("Skipped the system DNS resync, unable to read ") + service, LogLevel::warning);
        co_return;
    }
    if (servers->contains(_dnsServer))
        co_return;
    // Someone else replaced the servers meanwhile: the new list is what to restore later.
    const SystemDnsRecord record{.service = service, .servers = *servers};
    co_await takeOver(record, false);
}

QCoro::Task<> SystemDnsCoordinator::takeOver(SystemDnsRecord record, bool alreadyPresent) {
    // Stored before the change, so a crash after it is repaired at the next start.
    _store.write(record);
    // The resolver was in the user's own list, so nothing is added. The record is held all the
    // same, and release later writes that same list back.
    if (alreadyPresent) {
        _heldRecord = record;
        co_return;
    }
    // The resolver goes last: a user list of A and B becomes A, B and the resolver, while the
    // record keeps A and B.
    QList<QString> servers = record.servers;
    servers.append(_dnsServer);
    const bool written = co_await _commands.writeDnsServers(record.service, servers);
    if (written) {
        _heldRecord = record;
    } else {
        _heldRecord.reset();
        _store.clear();
    }
}

// Both objects are created at the first call and not deleted, so the reference stays valid until
// the process ends. The coordinator holds a reference to the commands, which therefore come first.
SystemDnsCoordinator &systemDnsCoordinator() {
    static NetworkCommands *commands = new NetworkCommands(NetworkCommands::Tools{}, commandRunner());
    static SystemDnsCoordinator *instance = new SystemDnsCoordinator(*commands, SystemDnsStore::preferences());
    return *instance;
}

// ---- FileCapabilityPrivileges ----

bool FileCapabilityPrivileges::hasCapabilities(const QString &output, const QString &path) {
    // Reads the clauses after the path from left to right and keeps the set of names granted so
    // far, so a later clause can take back what an earlier one gave. A file without capabilities
    // prints no such line and fails the path check.
    QString text = output.trimmed();
    if (!text.startsWith(path))
        return false;
    text = text.mid(path.size());
    QSet<QString> granted;
    for (const QString &clause : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype op = clause.indexOf(QRegularExpression(QStringLiteral("[=+-]")));
        // A clause with no operator, or one that starts with it, names no capability. This also
        // skips the lone "=" in the form "path = names+ep".
        if (op <= 0)
            continue;
        const QString flags = clause.mid(op + 1);
        // Only "=" or "+" with both e and p counts as a grant. Any other clause removes its names,
        // so "cap_net_raw=p" or a later "cap_net_raw-e" leaves cap_net_raw out.
        const bool add = clause[op] != QLatin1Char('-') && flags.contains(QLatin1Char('e')) && flags.contains(QLatin1Char('p'));
        for (const QString &name : clause.left(op).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (add)
                granted.insert(name);
            else
                granted.remove(name);
        }
    }
    return granted.contains(QStringLiteral("cap_net_admin")) && granted.contains(QStringLiteral("cap_net_bind_service"))
        && granted.contains(QStringLiteral("cap_net_raw"));
}

QCoro::Task<bool> FileCapabilityPrivileges::checkIsAdmin() {
    try {
        const QStringList arguments{_tools.core};
        // The printed text alone decides; the exit code is not looked at. Only a failure to start
        // getcap becomes false here, and other exceptions pass to the caller.
        const CommandResult result = co_await _runner.process(_tools.getcap, arguments);
        co_return hasCapabilities(result.standardOutput, _tools.core);
    } catch (const CommandStartError &error) {
        commonPrint().log(_tools.getcap + QStringLiteral(" failed: ") + compactError(error), LogLevel::warning);
        co_return false;
    }
}

QCoro::Task<AuthorizeCode> FileCapabilityPrivileges::authorizeCore() {
    // Rights that are already there end the call before pkexec can show its prompt.
    const bool admin = co_await checkIsAdmin();
    if (admin)
        co_return AuthorizeCode::none;
    // pkexec shows the system's administrator prompt; the path is one argument and never
    // passes through a shell.
    const QStringList arguments{_tools.setcap, capabilities, _tools.core};
    const CommandResult result = co_await _runner.process(_tools.pkexec, arguments);
    // A prompt that the user dismisses also ends in a non-zero exit code, so it is reported as an
    // error just like a failed setcap.
    if (result.exitCode != 0) {
        commonPrint().log(QStringLiteral("%1 exited with %2: %3").arg(_tools.pkexec).arg(result.exitCode).arg(result.standardError.trimmed()),
                          LogLevel::warning);
        co_return AuthorizeCode::error;
    }
    co_return AuthorizeCode::success;
}

CorePrivileges &corePrivileges() {
    static FileCapabilityPrivileges *instance =
        new FileCapabilityPrivileges({.core = appPath().corePath()}, commandRunner());
    return *instance;
}
