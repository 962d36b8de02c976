/*
 * Keeps one key-value store open and stores JSON objects and a version number in it under fixed
 * text keys. Construction runs load(), which tries to open twice, then moves the store's files
 * aside and tries a third time; _store stays null if no attempt works. The synchronous methods
 * ending in Now do the work and test _store first, so without a store reads come back empty and
 * nothing is saved. Object reads pass through readObject(), which turns bad content into a logged
 * warning and an empty answer, while the record and version setters pass through write(), which
 * throws when a write fails. The coroutine forms wrap the synchronous ones.
 */
#include "database/preferences.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "common/state_error.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <future>
#include <thread>

namespace {

// These names are part of the stored data: changing one makes the values already saved under it
// unreachable.
const QString configKey = QStringLiteral("config");
const QString dravoConfigKey = QStringLiteral("dravo_config");
const QString versionKey = QStringLiteral("version");
const QString systemDnsRecordKey = QStringLiteral("system_dns_record");
const QString systemProxyRecordKey = QStringLiteral("system_proxy_record");

// Takes an exception_ptr so that a catch (...) block can log an error whose type it does not know.
QString withStack(const std::exception_ptr &error) {
    return compactError(error) + QLatin1Char('\n') + errorStack(error);
}

QString dumpJson(const Json &json) { return QString::fromStdString(json.dump()); }

// Renames a file out of the way: "<path>.damaged-<time>", with a counter when that name is taken.
QString setAside(const QString &path) {
    // The time has a resolution of one second, so two moves of the same file within a second start
    // from the same name and the loop below tells them apart.
    const QString base = path + QStringLiteral(".damaged-") + appClock().now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    // QFile::rename() does not overwrite, so a target that appears after the check above ends in
    // the exception and its content is kept.
    if (!QFile::rename(path, target))
        throw FileSystemException(QStringLiteral("Cannot move %1 aside to %2").arg(path, target));
    return target;
}

// Removes the temporary files of writes that never replaced the store ("<name>.<six random
// letters or digits>", left by a process ended between writing and renaming). A suffix of six
// lower-case letters is left alone: it may be a word the user gave a copy ("backup").
void clearLeftoverWrites(const QString &path) {
    const QFileInfo store(path);
    // Exactly six letters or digits must follow the last dot. For a store named "prefs",
    // "prefs.aB3xY9" matches, while "prefs.damaged-..." from setAside() does not, so kept files
    // survive later openings. Escaping the store name keeps a dot in it from matching any
    // character.
    const QRegularExpression temporary(QLatin1Char('^') + QRegularExpression::escape(store.fileName())
                                       + QStringLiteral("\\.(?![a-z]{6}$)[A-Za-z0-9]{6}$"));
    // Hidden files are listed too, since a store whose name starts with a dot has temporary files
    // that do as well.
    const QFileInfoList entries = store.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The result of the removal is ignored: a leftover that cannot be deleted must not stop
        // the store from opening.
        if (temporary.match(entry.fileName()).hasMatch() && !entry.isSymLink())
            QFile::remove(entry.filePath());
    }
}

} // namespace

// The first path is the one opened, but a drop moves every path in the list that exists. Both
// functions capture copies, because they are called long after the argument is gone, and the drop
// runs on another thread.
Preferences::Options Preferences::fileOptions(const QStringList &paths) {
    Options options;
    const QString path = paths.value(0);
    options.open = [path] {
        clearLeftoverWrites(path);
        return KeyValueStore::open(path);
    };
    // Unreadable files are kept beside the new store, so nothing the user had is lost.
    options.drop = [paths] {
        // Missing files are skipped, so an empty list means there was nothing to move, and
        // dropStore() then leaves _rebuilt as it was.
        QList<DroppedFile> dropped;
        for (const QString &file : paths) {
            if (QFileInfo::exists(file))
                dropped.append({file, setAside(file)});
        }
        return dropped;
    };
    return options;
}

Preferences::Preferences(Options options) : _options(std::move(options)) { load(); }

// The second attempt runs only when the first one threw, which lets a passing failure clear before
// any file is moved.
void Preferences::load() {
    if (tryOpen() || tryOpen())
        return;
    commonPrint().log(QStringLiteral("The preferences store stayed unreadable, rebuilding it"), LogLevel::error);
    dropStore();
    if (tryOpen())
        return;
    commonPrint().log(QStringLiteral("The preferences store is still unreadable after a rebuild"), LogLevel::error);
    // _ready says that the attempts are over, not that a store exists; isInitNow() answers the
    // latter.
    _ready = true;
}

bool Preferences::tryOpen() {
    try {
        // When open() throws, the assignment does not take place and _store keeps the value it
        // had.
        _store = _options.open();
        _ready = true;
        return true;
    } catch (...) {
        commonPrint().log(QStringLiteral("Failed to open the preferences store: ") + withStack(std::current_exception()),
                          LogLevel::error);
        return false;
    }
}

void Preferences::dropStore() {
    // The drop runs on a thread of its own so that a hanging file system costs at most the time-out.
    auto promise = std::make_shared<std::promise<QList<DroppedFile>>>();
    std::future<QList<DroppedFile>> result = promise->get_future();
    // The thread owns a reference to the promise and a copy of the drop function. After a time-out
    // it can therefore run on to its end without touching this object or the ended call.
    std::thread([promise, drop = _options.drop] {
        try {
            promise->set_value(drop());
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so it is carried
            // over to result.get(), which throws it again on the calling thread.
            promise->set_exception(std::current_exception());
        }
    }).detach();
    try {
        // A time-out stops the waiting, not the thread, which may still move the files later. The
        // future comes from a promise, so unlike one from std::async its destructor does not wait.
        if (result.wait_for(_options.dropTimeout) != std::future_status::ready)
            throw MessageException(QStringLiteral("timed out after %1ms").arg(_options.dropTimeout.count()));
        const QList<DroppedFile> dropped = result.get();
        if (!dropped.isEmpty())
            _rebuilt = true;
        QStringList paths;
        for (const DroppedFile &file : dropped)
            paths << file.path;
        commonPrint().log(QStringLiteral("Dropped %1 preferences file(s): [%2]")
                              .arg(dropped.size())
                              .arg(paths.join(QStringLiteral(", "))),
                          LogLevel::warning);
        // The unreadable content is kept: say where, so it can be recovered by hand.
        for (const DroppedFile &file : dropped) {
            if (file.movedTo.isEmpty())
                continue;
            _keptFiles.append(file.movedTo);
            commonPrint().log(QStringLiteral("Kept the unreadable preferences file %1 as %2").arg(file.path, file.movedTo),
                              LogLevel::info);
        }
    } catch (...) {
        // A failed or late drop is only logged; the callers go on to open the store either way.
        commonPrint().log(QStringLiteral("Failed to drop the preferences store: ") + withStack(std::current_exception()),
                          LogLevel::error);
    }
}

// Moves the files aside without trying to open them first, so a readable store is replaced too.
bool Preferences::repairNow() {
    dropStore();
    if (tryOpen())
        return true;
    _ready = true;
    return false;
}

// Callers pass the result of a write on _store. The failure branch dereferences _store, so it must
// not be null here.
void Preferences::write(bool written) {
    if (!written)
        throw FileSystemException(QStringLiteral("Cannot save preferences: ") + _store->lastError());
}

QString Preferences::lastWriteError() const {
    return _store ? _store->lastError() : QStringLiteral("the preference store is not open");
}

// Reports failure by its result instead of an exception; lastWriteError() then gives the reason.
bool Preferences::saveConfigNow(const Config &config) {
    if (!_store)
        return false;
    return _store->setString(configKey, dumpJson(config.toJson()));
}

// No store, a missing key, text that does not parse and JSON that is not an object all give an
// empty answer. Only the last two log a warning, in which `operation` names the reader.
std::optional<Json> Preferences::readObject(const QString &key, const char *operation) {
    if (!_store)
        return std::nullopt;
    try {
        const std::optional<QString> text = _store->getString(key);
        if (!text)
            return std::nullopt;
        Json json;
        try {
            json = Json::parse(text->toStdString());
        } catch (const Json::exception &error) {
            throw FormatException(QString::fromUtf8(error.what()));
        }
        // Text such as "[]" or "3" parses well but is refused here, so callers may treat the
        // result as an object.
        if (!json.is_object())
            throw JsonTypeError(QStringLiteral("Map"), value_detail::jsonTypeName(json));
        return json;
    } catch (...) {
        commonPrint().log(QLatin1String(operation) + QStringLiteral(" error ") + compactError(std::current_exception()),
                          LogLevel::warning);
        return std::nullopt;
    }
}

std::optional<Json> Preferences::getConfigMapNow() { return readObject(configKey, "getConfigMap"); }

std::optional<Json> Preferences::getDravoConfigMapNow() { return readObject(dravoConfigKey, "getDravoConfigMap"); }

// Without a store or a stored value the answer is 0, so callers cannot tell these two cases apart.
qint64 Preferences::getVersionNow() {
    if (!_store)
        return 0;
    try {
        return _store->getInt(versionKey).value_or(0);
    } catch (const JsonTypeError &error) {
        // Guessing a version here would convert the data by the wrong rules.
        throw StateError(QStringLiteral("Local data version is damaged (stored as %1, not a whole number). A reset is required to fix this issue.")
                             .arg(error.actual()));
    }
}

// Without a store this does nothing and does not throw; with one, a failed write throws.
void Preferences::setVersionNow(int version) {
    if (_store)
        write(_store->setInt(versionKey, version));
}

// Unlike the other clearing methods, a failed removal is logged as a warning and the caller
// carries on.
void Preferences::clearDravoConfigNow() {
    if (!_store)
        return;
    if (!_store->remove(dravoConfigKey))
        commonPrint().log(QStringLiteral("clearDravoConfig error ") + _store->lastError(), LogLevel::warning);
}

void Preferences::saveSystemDnsRecordNow(const SystemDnsRecord &record) {
    if (_store)
        write(_store->setString(systemDnsRecordKey, dumpJson(record.toJson())));
}

std::optional<SystemDnsRecord> Preferences::getSystemDnsRecordNow() {
    const std::optional<Json> json = readObject(systemDnsRecordKey, "getSystemDnsRecord");
    if (!json)
        return std::nullopt;
    // readObject() has only ensured that this is an object; its fields can still be refused here,
    // which also counts as no record.
    try {
        return SystemDnsRecord::fromJson(*json);
    } catch (...) {
        commonPrint().log(QStringLiteral("getSystemDnsRecord error ") + compactError(std::current_exception()),
                          LogLevel::warning);
        return std::nullopt;
    }
}

void Preferences::clearSystemDnsRecordNow() {
    if (_store)
        write(_store->remove(systemDnsRecordKey));
}

// Pass a JSON object: any other value would be written, but the getter would refuse it and answer
// nothing.
void Preferences::saveSystemProxyRecordNow(const Json &record) {
    if (_store)
        write(_store->setString(systemProxyRecordKey, dumpJson(record)));
}

std::optional<Json> Preferences::getSystemProxyRecordNow() {
    return readObject(systemProxyRecordKey, "getSystemProxyRecord");
}

void Preferences::clearSystemProxyRecordNow() {
    if (_store)
        write(_store->remove(systemProxyRecordKey));
}

// The awaitable forms: the store is a small local file, so each completes at once.
QCoro::Task<bool> Preferences::isInit() { co_return isInitNow(); }
// A QCoro task starts running when it is called, so `config` is used before the caller gets the
// task back.
QCoro::Task<bool> Preferences::saveConfig(const Config &config) { co_return saveConfigNow(config); }
QCoro::Task<std::optional<Json>> Preferences::getConfigMap() { co_return getConfigMapNow(); }
QCoro::Task<qint64> Preferences::getVersion() { co_return getVersionNow(); }
// An exception from the synchronous form is held in the task and thrown at co_await, so a failed
// write shows only when the task is awaited.
QCoro::Task<void> Preferences::setVersion(int version) {
    setVersionNow(version);
    co_return;
}
QCoro::Task<std::optional<Json>> Preferences::getDravoConfigMap() { co_return getDravoConfigMapNow(); }
QCoro::Task<void> Preferences::clearDravoConfig() {
    clearDravoConfigNow();
    co_return;
}
QCoro::Task<void> Preferences::saveSystemDnsRecord(const SystemDnsRecord &record) {
    saveSystemDnsRecordNow(record);
    co_return;
}
QCoro::Task<std::optional<SystemDnsRecord>> Preferences::getSystemDnsRecord() { co_return getSystemDnsRecordNow(); }
QCoro::Task<void> Preferences::clearSystemDnsRecord() {
    clearSystemDnsRecordNow();
    co_return;
}
QCoro::Task<void> Preferences::saveSystemProxyRecord(const Json &record) {
    saveSystemProxyRecordNow(record);
    co_return;
}
QCoro::Task<std::optional<Json>> Preferences::getSystemProxyRecord() { co_return getSystemProxyRecordNow(); }
QCoro::Task<void> Preferences::clearSystemProxyRecord() {
    clearSystemProxyRecordNow();
    co_return;
}
QCoro::Task<bool> Preferences::repair() { co_return repairNow(); }

// Created once, even when several threads call first at the same time, and never destroyed, so it
// stays usable while other static objects are torn down at exit.
Preferences &preferences() {
    static Preferences *instance = new Preferences(Preferences::fileOptions(appPath().sharedPreferencesStorePaths()));
    return *instance;
}
