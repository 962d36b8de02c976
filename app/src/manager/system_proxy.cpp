/*
 * Points the desktop's proxy settings at a local port and later puts the user's values back,
 * through gsettings and the KDE config tools. proxyValues lists what to write; startProxy first
 * records what each key held and what it is about to write, and stores that before it changes
 * anything. stopProxy compares each key with the recorded texts, so that it restores only what the
 * client wrote, and drops the record once everything is dealt with. ProxyManager turns state
 * changes into start and stop calls on one task chain, and closes that chain to new states at
 * exit.
 */
#include "manager/system_proxy.h"

#include "providers/state/proxies_state.h"

#include "common/async.h"
#include "common/app_path.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "database/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

const QString gnomeProxy = QStringLiteral("org.gnome.system.proxy");
const QString kioslaverc = QStringLiteral("kioslaverc");
const QString kdeGroup = QStringLiteral("Proxy Settings");
const QString loopback = QStringLiteral("127.0.0.1");
// The record holds a few desktop settings; a larger file is no record of ours.
constexpr qint64 recordSizeLimit = 1024 * 1024;

// An empty path stands for a missing tool; proxyValues then produces no settings for it.
QString executableOrEmpty(const QString &path) { return QFileInfo(path).isExecutable() ? path : QString(); }

// These names are part of the stored record, and recordFromJson compares against the same texts.
// Changing one makes records written earlier unreadable.
QString toolName(DesktopProxyValue::Tool tool) {
    return tool == DesktopProxyValue::Tool::gsettings ? QStringLiteral("gsettings") : QStringLiteral("kconfig");
}

} // namespace

// gsettings is taken on every desktop that has it, the KDE tools only when XDG_CURRENT_DESKTOP
// mentions KDE. Both can be present, and then both sets of settings are written.
SystemProxyTools SystemProxyTools::detect() {
    SystemProxyTools tools;
    tools.gsettings = executableOrEmpty(QStringLiteral("/usr/bin/gsettings"));
    const QString desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    if (desktop.contains(QStringLiteral("KDE"), Qt::CaseInsensitive)) {
        for (const QString &version : {QStringLiteral("6"), QStringLiteral("5")}) {
            const QString read = executableOrEmpty(QStringLiteral("/usr/bin/kreadconfig") + version);
            const QString write = executableOrEmpty(QStringLiteral("/usr/bin/kwriteconfig") + version);
            // Reader and writer must come from the same version. If kreadconfig6 is there without
            // kwriteconfig6, the loop goes on to the pair for 5.
            if (!read.isEmpty() && !write.isEmpty()) {
                tools.kreadconfig = read;
                tools.kwriteconfig = write;
                break;
            }
        }
    }
    return tools;
}

QString SystemProxyRecordStore::defaultPath() { return appPath().homeDirPath() + QStringLiteral("/system_proxy_record.json"); }

// This store has no write function, so it serves only as the legacy argument of file(); calling
// write on it would throw.
SystemProxyRecordStore SystemProxyRecordStore::legacyPreferences() {
    return {
        .read = [] { return ::preferences().getSystemProxyRecordNow(); },
        .write = {},
        .clear = [] { ::preferences().clearSystemProxyRecordNow(); },
    };
}

// Moves the record from the preferences to a file step by step: reads fall back to the old place
// while the file is missing, and the first successful write or a clear empties the old place.
SystemProxyRecordStore SystemProxyRecordStore::file(const QString &path, SystemProxyRecordStore legacy) {
    auto clearLegacy = [clear = legacy.clear] {
        if (clear)
            clear();
    };
    return {
        .read = [path, read = legacy.read]() -> std::optional<Json> {
            const FileRead file = FileExt::readRegularFile(path, recordSizeLimit);
            // Only a missing file leads to the old record. A file that exists but cannot be read
            // may be newer than the old record, so it is reported as damaged instead.
            if (file.problem == FileRead::Problem::missing)
                return read ? read() : std::nullopt;
            // The last argument turns parse exceptions off; bad text gives a discarded value, the
            // same one used for a failed read.
            Json record = file.ok() ? Json::parse(file.bytes.constData(), file.bytes.constData() + file.bytes.size(), nullptr, false)
                                    : Json(Json::value_t::discarded);
            if (record.is_discarded()) {
                commonPrint().log(QStringLiteral("The system proxy record %1 is unreadable: %2")
                                      .arg(path, file.ok() ? QStringLiteral("not JSON") : file.error),
                                  LogLevel::warning);
                // A null value instead of an absent one tells load that a record exists but is
                // damaged: recordFromJson rejects it and load logs that.
                return Json();
            }
            return record;
        },
        .write = [path, clearLegacy](const Json &record) {
            try {
                FileExt::safeWriteAsBytes(path, QByteArray::fromStdString(record.dump()));
            } catch (...) {
                commonPrint().log(QStringLiteral("Cannot store the system proxy record: ") + compactError(std::current_exception()),
                                  LogLevel::warning);
                return false;
            }
            // The old record goes only after the file is stored, so a failed write does not lose
            // it.
            clearLegacy();
            return true;
        },
        .clear = [path, clearLegacy] {
            // Both places have to be emptied. With the file gone but the old record left, the next
            // read would bring that record back.
            QFile::remove(path);
            clearLegacy();
        },
    };
}

namespace SystemProxyCommands {

QString gvariantString(const QString &text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

// Gives a list such as ['a', 'b']. An empty list has no element to tell its type from, so it needs
// the explicit "@as" prefix.
QString gvariantStringList(const QList<QString> &list) {
    if (list.isEmpty())
        return QStringLiteral("@as []");
    QStringList items;
    for (const QString &item : list)
        items.append(gvariantString(item));
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Lists the values in the order they are to be written, with the switch of each desktop ("mode",
// "ProxyType") last, so addresses and ports are in place before the proxy is turned on. stopProxy
// walks the record backwards and depends on this order.
QList<DesktopProxyValue> proxyValues(const SystemProxyTools &tools, int port, const QList<QString> &bypass) {
    using Tool = DesktopProxyValue::Tool;
    QList<DesktopProxyValue> values;
    const QString portText = QString::number(port);
    if (!tools.gsettings.isEmpty()) {
        for (const QString &kind : {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks")}) {
            values.append({Tool::gsettings, gnomeProxy + QLatin1Char('.') + kind, QStringLiteral("host"), gvariantString(loopback)});
            values.append({Tool::gsettings, gnomeProxy + QLatin1Char('.') + kind, QStringLiteral("port"), portText});
        }
        values.append({Tool::gsettings, gnomeProxy, QStringLiteral("ignore-hosts"), gvariantStringList(bypass)});
        // The user's credentials are for their own proxy, not for the local port.
        values.append({Tool::gsettings, gnomeProxy + QStringLiteral(".http"), QStringLiteral("use-authentication"), QStringLiteral("false")});
        values.append({Tool::gsettings, gnomeProxy + QStringLiteral(".http"), QStringLiteral("authentication-user"), gvariantString(QString())});
        values.append({Tool::gsettings, gnomeProxy, QStringLiteral("mode"), gvariantString(QStringLiteral("manual"))});
    }
    if (!tools.kwriteconfig.isEmpty() && !tools.kreadconfig.isEmpty()) {
        // kioslaverc keeps the bypass list comma-separated; an entry holding a comma cannot be kept.
        QStringList noProxy;
        for (const QString &entry : bypass) {
            if (!entry.contains(QLatin1Char(',')))
                noProxy.append(entry);
        }
        const QString address = loopback + QLatin1Char(' ') + portText;
        values.append({Tool::kconfig, kdeGroup, QStringLiteral("httpProxy"), QStringLiteral("http://") + address});
        values.append({Tool::kconfig, kdeGroup, QStringLiteral("httpsProxy"), QStringLiteral("http://") + address});
        values.append({Tool::kconfig, kdeGroup, QStringLiteral("socksProxy"), QStringLiteral("socks://") + address});
        values.append({Tool::kconfig, kdeGroup, QStringLiteral("NoProxyFor"), noProxy.join(QLatin1Char(','))});
        values.append({Tool::kconfig, kdeGroup, QStringLiteral("ProxyType"), QStringLiteral("1")});
    }
    return values;
}

// The stored texts are passed on unchanged: for gsettings they must already be GVariant text,
// which is what proxyValues builds and what "get" prints.
Command writeCommand(const SystemProxyTools &tools, const DesktopProxyValue &value) {
    if (value.tool == DesktopProxyValue::Tool::gsettings)
        return {tools.gsettings, {QStringLiteral("set"), value.group, value.key, value.value.value_or(QString())}};
    QStringList arguments{QStringLiteral("--file"), kioslaverc, QStringLiteral("--group"), value.group,
                          QStringLiteral("--key"), value.key};
    // No value means the key was not set before, and deleting it brings that state back.
    arguments.append(value.value ? *value.value : QStringLiteral("--delete"));
    return {tools.kwriteconfig, arguments};
}

Command readCommand(const SystemProxyTools &tools, const DesktopProxyValue &value) {
    if (value.tool == DesktopProxyValue::Tool::gsettings)
        return {tools.gsettings, {QStringLiteral("get"), value.group, value.key}};
    return {tools.kreadconfig,
            {QStringLiteral("--file"), kioslaverc, QStringLiteral("--group"), value.group, QStringLiteral("--key"), value.key}};
}

Json recordToJson(const QList<DesktopProxyValue> &values) {
    Json list = Json::array();
    for (const DesktopProxyValue &value : values) {
        Json item = {{"tool", toolName(value.tool).toStdString()},
                     {"group", value.group.toStdString()},
                     {"key", value.key.toStdString()}};
        // A key that was not set is stored as null, which keeps it apart from a key set to empty
        // text.
        item["value"] = value.value ? Json(value.value->toStdString()) : Json();
        // "written" is left out when nothing is known about it; an empty array would mean
        // something else to stopProxy, namely that no current text matches.
        if (value.written) {
            Json written = Json::array();
            for (const QString &text : *value.written)
                written.push_back(text.toStdString());
            item["written"] = written;
        }
        list.push_back(item);
    }
    return Json{{"values", list}};
}

// Checks every entry and rejects the whole record at the first one that does not fit, so no
// half-read record is used for restoring.
std::optional<QList<DesktopProxyValue>> recordFromJson(const Json &json) {
    if (!json.is_object() || !json.contains("values") || !json["values"].is_array())
        return std::nullopt;
    QList<DesktopProxyValue> values;
    for (const Json &item : json["values"]) {
        if (!item.is_object() || !item.value("tool", Json()).is_string() || !item.value("group", Json()).is_string()
            || !item.value("key", Json()).is_string())
            return std::nullopt;
        const QString tool = QString::fromStdString(item["tool"].get<std::string>());
        DesktopProxyValue value;
        if (tool == QStringLiteral("gsettings"))
            value.tool = DesktopProxyValue::Tool::gsettings;
        else if (tool == QStringLiteral("kconfig"))
            value.tool = DesktopProxyValue::Tool::kconfig;
        else
            return std::nullopt;
        value.group = QString::fromStdString(item["group"].get<std::string>());
        value.key = QString::fromStdString(item["key"].get<std::string>());
        const Json text = item.value("value", Json());
        // Null is accepted only for kconfig, where it leads to a delete. A gsettings entry needs a
        // text, because its restore command always sets one.
        if (text.is_string())
            value.value = QString::fromStdString(text.get<std::string>());
        else if (!text.is_null() || value.tool == DesktopProxyValue::Tool::gsettings)
            return std::nullopt;
        if (item.contains("written")) {
            const Json &written = item["written"];
            if (!written.is_array())
                return std::nullopt;
            QList<QString> texts;
            for (const Json &entry : written) {
                if (!entry.is_string())
                    return std::nullopt;
                texts.append(QString::fromStdString(entry.get<std::string>()));
            }
            value.written = texts;
        }
        values.append(value);
    }
    return values;
}

} // namespace SystemProxyCommands

SystemProxy::SystemProxy(SystemProxyTools tools, CommandRunner &runner, SystemProxyRecordStore store)
    : _tools(std::move(tools)), _runner(runner), _store(std::move(store)) {}

// Reads the store once; later calls rely on _record. An absent record is normal and silent, while
// a damaged one is logged and leaves _record empty, as if nothing had been taken over.
void SystemProxy::load() {
    if (_loaded)
        return;
    _loaded = true;
    const std::optional<Json> json = _store.read();
    if (!json)
        return;
    _record = SystemProxyCommands::recordFromJson(*json);
    if (!_record)
        commonPrint().log(QStringLiteral("Ignored a damaged system proxy record"), LogLevel::warning);
}

// The two optionals mean different things: the outer one is absent when the read failed, the inner
// one when the key is not set. Callers must test the outer one first, since a failed read says
// nothing about the key.
QCoro::Task<std::optional<std::optional<QString>>> SystemProxy::readValue(const DesktopProxyValue &value) {
    const Command command = SystemProxyCommands::readCommand(_tools, value);
    CommandResult result;
    try {
        result = co_await _runner.process(command.executable, command.arguments);
    } catch (const CommandStartError &error) {
        commonPrint().log(command.text() + QStringLiteral(" failed: ") + compactError(error), LogLevel::warning);
        co_return std::nullopt;
    }
    if (result.exitCode != 0) {
        commonPrint().log(QStringLiteral("%1 exited with %2: %3").arg(command.text()).arg(result.exitCode).arg(result.standardError.trimmed()),
                          LogLevel::warning);
        co_return std::nullopt;
    }
    const QString text = result.standardOutput.trimmed();
    // kreadconfig prints nothing for a key that is not set; deleting it again restores that.
    co_return (value.tool == DesktopProxyValue::Tool::kconfig && text.isEmpty()) ? std::optional<QString>() : std::optional(text);
}

// Copies the list with each value replaced by what the desktop holds now. One failed read gives up
// the whole record, because that key could not be restored later; startProxy then stops before it
// has changed anything.
QCoro::Task<std::optional<QList<DesktopProxyValue>>> SystemProxy::recordUserValues(const QList<DesktopProxyValue> &ours) {
    QList<DesktopProxyValue> user;
    for (DesktopProxyValue value : ours) {
        const std::optional<std::optional<QString>> current = co_await readValue(value);
        if (!current)
            co_return std::nullopt;
        value.value = *current;
        value.written.reset();
        user.append(value);
    }
    co_return user;
}

namespace {

// Compares which setting is meant, not what it holds, so a recorded user value can be matched with
// the client's value for the same key.
bool sameKey(const DesktopProxyValue &a, const DesktopProxyValue &b) {
    return a.tool == b.tool && a.group == b.group && a.key == b.key;
}

// Whether the tool prints the value exactly as it was written: kioslaverc keeps text as it is, and
// gsettings prints plain ASCII GVariant text without escapes the same way; anything else (quotes,
// escapes, characters beyond ASCII) may come back in another form.
bool printedAsWritten(const DesktopProxyValue &value) {
    if (value.tool == DesktopProxyValue::Tool::kconfig)
        return true;
    // The value must be set; startProxy skips entries without one before it asks.
    const QString &text = *value.value;
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('\\'); });
}

// For a proxy switch ("mode", "ProxyType"), the same key set to no proxy; none for other keys.
std::optional<DesktopProxyValue> switchedOffValue(const DesktopProxyValue &value) {
    // The copy keeps tool, group and key, so writeCommand can turn the result into a command for
    // the same setting.
    DesktopProxyValue off = value;
    off.written.reset();
    if (value.tool == DesktopProxyValue::Tool::gsettings && value.group == gnomeProxy && value.key == QLatin1String("mode"))
        off.value = SystemProxyCommands::gvariantString(QStringLiteral("none"));
    else if (value.tool == DesktopProxyValue::Tool::kconfig && value.group == kdeGroup && value.key == QLatin1String("ProxyType"))
        off.value = QStringLiteral("0");
    else
        return std::nullopt;
    return off;
}

} // namespace

QCoro::Task<bool> SystemProxy::startProxy(int port, QList<QString> bypass) {
    if (port < 1 || port > 65535)
        co_return false;
    // The list is empty when no usable tool was found; there is nothing to set then, and the start
    // counts as failed.
    const QList<DesktopProxyValue> ours = SystemProxyCommands::proxyValues(_tools, port, bypass);
    if (ours.isEmpty())
        co_return false;
    load();
    QList<DesktopProxyValue> record;
    // An existing record already holds the user's values. Reading the desktop again now would
    // record the client's own proxy as the user's, so a second start, for example with another
    // port, keeps the first record.
    if (_record) {
        record = *_record;
    } else {
        std::optional<QList<DesktopProxyValue>> user = co_await recordUserValues(ours);
        if (!user)
            co_return false;
        record = std::move(*user);
    }
    // What is about to be written joins what each key may hold from the client, and is stored before
    // anything changes, so a crash after the change is repaired at the next start.
    for (DesktopProxyValue &entry : record) {
        for (const DesktopProxyValue &value : ours) {
            if (!sameKey(entry, value) || !value.value)
                continue;
            // The list grows before the commands run: with 7890 written earlier and 7891 coming,
            // it holds both. If the run fails halfway, either port is still known as the client's
            // own.
            QList<QString> written = entry.written.value_or(QList<QString>());
            if (!written.contains(*value.value))
                written.append(*value.value);
            entry.written = written;
        }
    }
    // Without a stored record a crash would leave the user's values unknown, so nothing is changed
    // when storing fails.
    if (!_store.write(SystemProxyCommands::recordToJson(record)))
        co_return false;
    _record = record;

    QList<Command> commands;
    for (const DesktopProxyValue &value : ours)
        commands.append(SystemProxyCommands::writeCommand(_tools, value));
    // On failure some keys may already be changed. The record stays in memory and in the store, so
    // stopProxy can still put them back.
    if (!co_await _runner.run(commands))
        co_return false;

    // Each key now holds only what was just written; the tool may print it differently from how it
    // was given (quotes, escapes), so the record keeps the printed form.
    for (DesktopProxyValue &entry : record) {
        for (const DesktopProxyValue &value : ours) {
            if (!sameKey(entry, value) || !value.value)
                continue;
            // After a successful run the older texts no longer apply, so the list shrinks to the
            // new one: 7890 and 7891 become 7891 alone. Were 7890 kept, a user who later chose it
            // would have it taken for the client's value.
            QList<QString> written{*value.value};
            if (printedAsWritten(value)) {
                entry.written = written;
                continue;
            }
            const std::optional<std::optional<QString>> printed = co_await readValue(value);
            // Adds the printed form only if the key could be read, is set and looks different.
            // After a failed read only the form as given is known.
            if (printed && *printed && **printed != *value.value)
                written.append(**printed);
            entry.written = written;
        }
    }
    // If this second store fails, the wider list from before the run stays in use. It includes the
    // texts just written, and the proxy is on, so the start still succeeds.
    if (_store.write(SystemProxyCommands::recordToJson(record)))
        _record = record;
    co_return true;
}

QCoro::Task<bool> SystemProxy::stopProxy() {
    load();
    if (!_record)
        co_return true;
    // The switch goes back first, so the desktop stops using the port before the rest is restored.
    // A key that cannot be read is left as it is (whether the user changed it is unknown); every
    // other key is restored all the same, and the record stays for the next attempt.
    // A switch that cannot be read may still point the desktop at the port: it is switched off
    // instead, so the desktop goes without a proxy rather than through one that is gone.
    const QList<DesktopProxyValue> record = *_record;
    QList<Command> commands;
    int kept = 0;
    QStringList unread;
    QStringList switchedOff;
    for (auto it = record.crbegin(); it != record.crend(); ++it) {
        // Entries without a written list, as a record may hold them, cannot be compared and are
        // restored without a check.
        if (it->written) {
            const std::optional<std::optional<QString>> current = co_await readValue(*it);
            if (!current) {
                unread << it->group + QLatin1Char(' ') + it->key;
                if (const std::optional<DesktopProxyValue> off = switchedOffValue(*it)) {
                    commands.append(SystemProxyCommands::writeCommand(_tools, *off));
                    switchedOff << it->group + QLatin1Char(' ') + it->key;
                }
                continue;
            }
            // For example, with 7890 in the written list, a port that now reads 8080 is the user's
            // own and stays, while 7890 is replaced by the recorded value.
            if (!*current || !it->written->contains(**current)) {
                ++kept; // changed since the client wrote it: the user's own setting now
                continue;
            }
        }
        commands.append(SystemProxyCommands::writeCommand(_tools, *it));
    }
    if (kept > 0)
        commonPrint().log(QStringLiteral("Left %1 desktop proxy settings as they were changed since the proxy set them").arg(kept));
    // A failed run leaves the record in place, so another stop can try again.
    if (!commands.isEmpty() && !co_await _runner.run(commands))
        co_return false;
    if (!switchedOff.isEmpty())
        commonPrint().log(QStringLiteral("The desktop proxy is switched off: its mode (%1) could not be read, so the "
                                         "user's own mode could not be restored")
                              .arg(switchedOff.join(QStringLiteral(", "))),
                          LogLevel::warning);
    // False keeps the record, so the unread keys get another chance. Keys restored in this round
    // then hold the user's text, which is normally not in their written list, and the next stop
    // leaves them alone.
    if (!unread.isEmpty()) {
        commonPrint().log(QStringLiteral("Could not restore %1 desktop proxy setting(s) that could not be read: %2")
                              .arg(unread.size())
                              .arg(unread.join(QStringLiteral(", "))),
                          LogLevel::warning);
        co_return false;
    }
    // Everything is restored or left to the user, so the record goes. The next start has to read
    // the user's values afresh.
    _record.reset();
    _store.clear();
    co_return true;
}

// Created at the first call and not deleted. The tools are looked up at that moment, so one
// installed later is not noticed until the next run of the program.
SystemProxy *proxy() {
    static SystemProxy *instance = new SystemProxy(SystemProxyTools::detect(), commandRunner(),
                                                   SystemProxyRecordStore::file(SystemProxyRecordStore::defaultPath(),
                                                                                SystemProxyRecordStore::legacyPreferences()));
    return instance;
}

ProxyManager::ProxyManager(SystemProxy *proxy) : _proxy(proxy) {}

void ProxyManager::onProxyState(const ProxyState &state) {
    // A state equal to the last accepted one starts no commands, and after stopForExit no state is
    // accepted.
    if (_closed || (_previous && *_previous == state))
        return;
    _previous = state;
    // The state is captured by value, because the update may run after the caller's reference is
    // gone. Nobody awaits the task, so update catches its own exceptions.
    detached(_chain.run([this, state]() { return update(state); }));
}

QCoro::Task<> ProxyManager::update(ProxyState state) {
    try {
        if (!_proxy)
            co_return;
        // Both flags must be on to start; any other combination stops. Stopping without a record
        // does nothing, so this also holds for a first state that is off, and there it cleans up
        // after a crash.
        const bool ok = state.isStart && state.systemProxy ? co_await _proxy->startProxy(state.port, state.bassDomain)
                                                           : co_await _proxy->stopProxy();
        if (!ok)
            commonPrint().log(QStringLiteral("update system proxy failed"), LogLevel::warning);
    } catch (...) {
        commonPrint().log(QStringLiteral("update system proxy failed: ") + compactError(std::current_exception()),
                          LogLevel::warning);
    }
}

QCoro::Task<> ProxyManager::idle() {
    // The empty task goes through the same chain as the updates and relies on the chain running
    // its tasks in order, so it ends after those queued before it.
    co_await _chain.run([]() -> QCoro::Task<> { co_return; });
}

QCoro::Task<bool> ProxyManager::stopForExit() {
    // Closing first keeps a late state change from queuing a new start behind the final stop.
    _closed = true;
    SystemProxy *proxy = _proxy;
    // With no proxy object there is nothing to restore, which counts as success. Unlike in update,
    // an exception from stopProxy is not caught here.
    co_return co_await _chain.run([proxy]() -> QCoro::Task<bool> { co_return proxy ? co_await proxy->stopProxy() : true; });
}

void ProxyManager::start(Container &container) {
    // The previous state passed by the listener is ignored, since onProxyState compares with its
    // own _previous.
    _cells.listen(container, proxyStateProvider, [this](const ProxyState *, const ProxyState &next) { onProxyState(next); }, true);
}

// Only ends the listening; the desktop settings stay as they are until stopForExit restores them.
void ProxyManager::stop() { _cells.clear(); }
