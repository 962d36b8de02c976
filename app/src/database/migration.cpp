/*
 * Brings stored settings up to the current data version. run() returns settings that already
 * decode; otherwise it converts the old layout if it finds one, stores the resulting records and
 * saves the new settings. The conversion rewrites the JSON in place, turns old ids into new
 * numbers through one shared map and writes script and profile files as it goes, on copies in a
 * background thread. The steps of run() are ordered so that, once the id map is on disk, an
 * interrupted run can be repeated with the same ids.
 */
#include "database/migration.h"

#include "common/app_path.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "common/snowflake.h"
#include "database/async_result.h"
#include "database/database.h"
#include "database/preferences.h"
#include "models/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Store adapter ------------------------------------------------------------------------------------

std::optional<Json> AppMigrationStore::getConfigMap() { return _preferences.getConfigMapNow(); }
qint64 AppMigrationStore::getVersion() { return _preferences.getVersionNow(); }
std::optional<Json> AppMigrationStore::getDravoConfigMap() { return _preferences.getDravoConfigMapNow(); }
bool AppMigrationStore::saveConfig(const Config &config) { return _preferences.saveConfigNow(config); }
void AppMigrationStore::setVersion(int version) { _preferences.setVersionNow(version); }
void AppMigrationStore::clearDravoConfig() { _preferences.clearDravoConfigNow(); }
bool AppMigrationStore::isAvailable() { return _preferences.isInitNow(); }

// The settings in data.configMap are not passed on; run() saves them separately through
// saveConfig().
QCoro::Task<void> AppMigrationStore::restore(const MigrationData &data) {
    return _database.restore(data.profiles, data.scripts, data.rules, data.links, data.proxyGroups);
}

// Conversion ---------------------------------------------------------------------------------------

namespace {

// The id map holds one number per converted profile and rule.
constexpr qint64 idMapSizeLimit = 16LL * 1024 * 1024;

// A missing key and a non-object both give null, so calls can be nested without checks between
// them. The result is a copy: changing it does not change the object it came from.
Json member(const Json &object, const char *key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

bool isText(const Json &value) { return value.is_string(); }
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// An old id as text: strings as they are, whole numbers in decimal; anything else is no id.
std::optional<QString> oldId(const Json &value) {
    if (value.is_string())
        return text(value);
    // The number 42 and the text "42" thus become the same key, so a reference may use either
    // form.
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    return std::nullopt;
}

// True when the id can name a file inside its folder and nothing else.
bool plainFileName(const QString &id) {
    // Both separators are refused on every platform: "../x" and "a\b" fail, while "a.b" passes.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/'))
        && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(u'\0'));
}

// Works on the caller's map by reference, so the map must outlive it and holds the new ids
// afterwards. Scripts, rules and profiles share one key space: the same old text gives the same
// number wherever it occurs. make() adds what it does not find, while lookup() only asks, so a
// reference to something unknown gives none instead of an id that names no record.
class IdAssigner {
public:
    explicit IdAssigner(LegacyIdMap &ids) : _ids(ids) {}
    // The new id of an old one, made the first time it is met.
    qint64 make(const QString &old) {
        const auto it = _ids.constFind(old);
        if (it != _ids.constEnd())
            return *it;
        const qint64 id = snowflake().id();
        _ids.insert(old, id);
        return id;
    }
    std::optional<qint64> lookup(const Json &old) const {
        const std::optional<QString> key = oldId(old);
        if (!key)
            return std::nullopt;
        const auto it = _ids.constFind(*key);
        return it == _ids.constEnd() ? std::nullopt : std::optional<qint64>(*it);
    }

private:
    LegacyIdMap &_ids;
};

// Puts the new id into entry itself as well as into the returned rule. A rule without a text id
// throws and ends the whole conversion, whereas an incomplete script is merely skipped; a value
// that is not text is parsed as an empty string.
Rule parseLegacyRule(Json &entry, IdAssigner &ids, const char *what) {
    const Json id = member(entry, "id");
    if (!isText(id))
        throw FormatException(QStringLiteral("%1 without a text id: %2").arg(QLatin1String(what), QString::fromStdString(entry.dump())));
    const qint64 newId = ids.make(text(id));
    entry["id"] = newId;
    const Json value = member(entry, "value");
    return Rule::parse(isText(value) ? text(value) : QString(), newId);
}

} // namespace

// Goes in order of dependency: scripts and global rules come before profiles, whose references are
// looked up among the ids made so far, and currentProfileId comes last. Files are written along
// the way, so an exception midway can leave some behind. Without idMap the ids live only for this
// call; without warnings the messages go to the log.
MigrationData migrateLegacyConfig(Json &config, const QString &oldBase, const QString &newBase, LegacyIdMap *idMap,
                                  const QDateTime &now, QStringList *warnings) {
    const auto warn = [warnings](const QString &text) {
        if (warnings)
            warnings->append(text);
        else
            commonPrint().log(text, LogLevel::warning);
    };
    if (!config.is_object())
        throw JsonTypeError(QStringLiteral("Map"), value_detail::jsonTypeName(config));
    LegacyIdMap localIds;
    IdAssigner ids(idMap ? *idMap : localIds);

    // Settings parts that only moved.
    const bool hasVpnProps = member(config, "vpnProps").is_object();
    if (const auto it = config.find("accessControl"); it != config.end() && it->is_object()) {
        (*it)["enable"] = member(config, "isAccessControl");
        if (hasVpnProps)
            config["vpnProps"]["accessControl"] = *it;
    }
    // Must follow the block above: a top-level accessControl object has just replaced the one
    // inside vpnProps. Otherwise the one already there is taken, or null if there is none.
    if (hasVpnProps)
        config["vpnProps"]["accessControlProps"] = member(config["vpnProps"], "accessControl");
    // Here and below, an absent old key leaves null under the new one, and the old keys are not
    // erased.
    config["davProps"] = member(config, "dav");
    Json appSetting = member(config, "appSetting");
    if (!appSetting.is_object())
        appSetting = Json::object();
    appSetting["restoreStrategy"] = member(appSetting, "recoveryStrategy");
    config["appSettingProps"] = appSetting;
    config["proxiesStyleProps"] = member(config, "proxiesStyle");

    MigrationData data;

    // Scripts: the text goes to its file under the new id.
    Json scripts = member(config, "scripts");
    // An empty top-level list counts as absent, so the older nesting under scriptProps is tried
    // too.
    if (!scripts.is_array() || scripts.empty())
        scripts = member(member(config, "scriptProps"), "scripts");
    if (scripts.is_array()) {
        for (const Json &entry : scripts) {
            const Json id = member(entry, "id");
            const Json content = member(entry, "content");
            const Json label = member(entry, "label");
            // No id is made for a skipped script, so a profile that refers to it ends up with a
            // null scriptId unless the map already knew that id.
            if (!isText(id) || !isText(content) || !isText(label))
                continue;
            const qint64 newId = ids.make(text(id));
            FileExt::safeWriteAsString(QDir(newBase).filePath(QStringLiteral("scripts/%1.js").arg(newId)), text(content));
            data.scripts.append(Script{.id = newId, .label = text(label), .lastUpdateTime = now});
        }
    }

    // Global rules.
    if (const auto rules = config.find("rules"); rules != config.end() && rules->is_array()) {
        for (Json &entry : *rules) {
            const Rule rule = parseLegacyRule(entry, ids, "rule");
            data.rules.append(rule);
            // A global rule is linked without a profileId, unlike the profile rules below.
            data.links.append(ProfileRuleLink{.ruleId = rule.id});
        }
    }

    // Profiles, each with its added and disabled rules.
    QList<Rule> profileRules;
    // Gathered apart and appended after the loop, so that global rules and their links come first
    // in the result.
    QList<ProfileRuleLink> profileLinks;
    if (const auto profiles = config.find("profiles"); profiles != config.end() && profiles->is_array()) {
        for (Json &entry : *profiles) {
            const std::optional<QString> old = oldId(member(entry, "id"));
            if (!old)
                continue;
            const qint64 newId = ids.make(*old);
            // entry refers into config, so the new id also reaches the settings returned in
            // configMap.
            entry["id"] = newId;
            QList<ProfileRuleLink> disabled;
            const Json overwrite = member(entry, "overwrite");
            if (overwrite.is_object()) {
                Json standard = member(overwrite, "standardOverwrite");
                if (standard.is_object()) {
                    Json added = member(standard, "addedRules");
                    if (added.is_array()) {
                        for (Json &ruleEntry : added) {
                            const Rule rule = parseLegacyRule(ruleEntry, ids, "added rule");
                            profileRules.append(rule);
                            profileLinks.append(ProfileRuleLink{.profileId = newId, .ruleId = rule.id, .scene = RuleScene::added});
                        }
                    }
                    const Json disabledIds = member(standard, "disabledRuleIds");
                    if (disabledIds.is_array()) {
                        for (const Json &ruleId : disabledIds) {
                            // The added rules of this profile were numbered just before, so they
                            // can be disabled as well. If "r1" became 900 and "r9" was not met,
                            // the list ["r1", "r9"] gives a single link, to 900.
                            if (const auto known = ids.lookup(ruleId))
                                disabled.append(ProfileRuleLink{.profileId = newId, .ruleId = *known, .scene = RuleScene::disabled});
                        }
                    }
                }
                const Json scriptOverwrite = member(overwrite, "scriptOverwrite");
                if (scriptOverwrite.is_object()) {
                    const auto scriptId = ids.lookup(member(scriptOverwrite, "scriptId"));
                    // The old script id is not carried over when unknown; an explicit null takes
                    // the place of any scriptId the entry had.
                    entry["scriptId"] = scriptId ? Json(*scriptId) : Json(nullptr);
                }
                entry["overwriteType"] = member(overwrite, "type");
            }
            profileLinks.append(disabled);

            // The old id names a file: it may only ever name one inside the profiles folder.
            if (plainFileName(*old)) {
                // A missing file gives none; one that cannot be read (no regular file, too large)
                // is left where it was and named, and the profile comes over without it.
                const QString source = QDir(oldBase).filePath(QStringLiteral("profiles/") + *old + QStringLiteral(".yaml"));
                const FileRead file = FileExt::readRegularFile(source, profileSizeLimit);
                // This copies rather than moves: the old file stays in place, so a repeated run
                // can read it again.
                if (file.ok())
                    FileExt::safeWriteAsBytes(QDir(newBase).filePath(QStringLiteral("profiles/%1.yaml").arg(newId)), file.bytes);
                else if (file.problem != FileRead::Problem::missing)
                    warn(QStringLiteral("Skipped the file of legacy profile %1 (%2): %3").arg(newId).arg(source, file.error));
            } else {
                warn(QStringLiteral("Skipped the file of legacy profile %1: its id is not a plain file name").arg(newId));
            }
            // Parsed only now because the id, scriptId and overwriteType have to be in the entry
            // first.
            data.profiles.append(Profile::fromJson(entry));
        }
    }

    if (config.contains("currentProfileId")) {
        // A selected profile that was not converted becomes null, so the setting does not point at
        // a profile that is not there.
        const auto mapped = ids.lookup(config["currentProfileId"]);
        config["currentProfileId"] = mapped ? Json(*mapped) : Json(nullptr);
    }

    data.rules.append(profileRules);
    data.links.append(profileLinks);
    // Taken after all edits, so the settings carry the same new ids as the records.
    data.configMap = config;
    return data;
}

// Run --------------------------------------------------------------------------------------------

namespace {

// The old layout is told by its content, a "proxiesStyle" that is not null, and not by the stored
// version number.
bool isV0(const std::optional<Json> &config) {
    return config && config->is_object() && config->contains("proxiesStyle") && !(*config)["proxiesStyle"].is_null();
}

// Gives the password exactly as stored, from "davProps" or, when that is no object, from the older
// "dav". An empty password counts as none, so run() does not save again for it.
std::optional<QString> storedDavPassword(const std::optional<Json> &config) {
    if (!config || !config->is_object())
        return std::nullopt;
    Json dav = member(*config, "davProps");
    if (!dav.is_object())
        dav = member(*config, "dav");
    const Json password = member(dav, "password");
    if (!password.is_string() || password.get<std::string>().empty())
        return std::nullopt;
    return text(password);
}

// Settings do not count: a conversion that yields only a configMap touches neither the database
// nor the id map file.
bool hasRecords(const MigrationData &data) {
    return !data.profiles.isEmpty() || !data.scripts.isEmpty() || !data.rules.isEmpty() || !data.links.isEmpty()
        || !data.proxyGroups.isEmpty();
}

} // namespace

Migration::Migration(MigrationStore &store, QString homeDirPath) : _store(store), _home(std::move(homeDirPath)) {}

QString Migration::idMapPath() const { return QDir(_home).filePath(idMapFileName.toString()); }

LegacyIdMap Migration::loadIdMap() const {
    LegacyIdMap ids;
    try {
        const std::optional<QByteArray> bytes = FileExt::readBytesIfPresent(idMapPath(), idMapSizeLimit);
        if (!bytes)
            return ids;
        const Json json = Json::parse(bytes->constData(), bytes->constData() + bytes->size());
        for (auto it = json.begin(); it != json.end(); ++it)
            ids.insert(QString::fromStdString(it.key()), it->get<qint64>());
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("Ignored the id map of an earlier migration: ") + compactError(error), LogLevel::warning);
        // Drops what was read before the failure: with {"a": 5, "b": "x"} the first id is already
        // in when the second throws. The run then starts with no known ids instead of half of
        // them.
        ids.clear();
    }
    return ids;
}

void Migration::saveIdMap(const LegacyIdMap &ids) const {
    Json json = Json::object();
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        json[it.key().toStdString()] = it.value();
    // A failed write throws, which stops run() before any record is stored under ids that could
    // not be found again.
    FileExt::safeWriteAsBytes(idMapPath(), QByteArray::fromStdString(json.dump()));
}

namespace {
// Carries everything back from the thread, which works on its own copies and so cannot hand
// results over through the caller's objects.
struct Conversion {
    MigrationData data;
    LegacyIdMap ids;
    QStringList warnings;
};
} // namespace

namespace {
// Converts a copy of the settings object in a thread of its own, starting from known ids.
QCoro::Task<Conversion> convertInBackground(const Json &config, const QString &home, const LegacyIdMap &ids) {
    // Read once, so all scripts of one conversion get the same time.
    const QDateTime now = QDateTime::currentDateTime();
    // Captured by value because the caller's arguments may be gone while the thread runs; mutable
    // allows the captured copy to be rewritten.
    return runInBackground<Conversion>([copy = config, home, ids, now]() mutable {
        Conversion conversion;
        conversion.ids = ids;
        // Old and new base are the same folder here, so converted files land beside the old ones
        // under their new numbers. Warnings are collected and logged by the awaiting side.
        conversion.data = migrateLegacyConfig(copy, home, home, &conversion.ids, now, &conversion.warnings);
        return conversion;
    });
}

void logWarnings(const QStringList &warnings) {
    for (const QString &warning : warnings)
        commonPrint().log(warning, LogLevel::warning);
}
} // namespace

QCoro::Task<MigrationData> Migration::oldToNowTask(const Json &config) {
    // Starts with no known ids and stores neither map, records nor settings, so two calls on the
    // same input number everything differently. It does write the script and profile files.
    auto task = convertInBackground(config, _home, {});
    Conversion conversion = co_await task;
    logWarnings(conversion.warnings);
    co_return conversion.data;
}

QCoro::Task<Config> Migration::run() {
    const std::optional<Json> stored = _store.getConfigMap();
    const qint64 version = _store.getVersion();
    if (version > currentVersion)
        throw StateError(QStringLiteral("Local data version %1 is newer than %2.").arg(version).arg(currentVersion));

    if (version == currentVersion) {
        std::optional<Config> decoded;
        try {
            decoded = Config::realFromJson(stored.value_or(Json(nullptr)));
        } catch (...) {
            // Settings in the old layout may carry the current version number; they fall through
            // to the conversion below. Anything else that fails to decode is reported as damaged.
            if (!isV0(stored))
                throw StateError(QStringLiteral("Local data is damaged. A reset is required to fix this issue."));
        }
        if (decoded) {
            const std::optional<QString> password = storedDavPassword(stored);
            // Equality means the stored text was the plain password, so the settings are written
            // once more. When the two differ, they are returned without a write.
            if (password && decoded->davProps && decoded->davProps->password == *password) {
                if (!_store.saveConfig(*decoded))
                    throw StateError(QStringLiteral("Failed to obfuscate the legacy WebDAV password"));
            }
            co_return *decoded;
        }
    }

    MigrationData result;
    bool usedLegacyPatch = false;
    bool converted = false;
    LegacyIdMap ids;
    if (version <= currentVersion && version >= 0) {
        const std::optional<Json> patch = _store.getDravoConfigMap();
        if (isV0(stored)) {
            Json copy = *stored;
            if (patch) {
                copy["patchDravoConfig"] = *patch;
                usedLegacyPatch = true;
            }
            // The conversion runs in a thread of its own, on copies; an earlier unfinished run's ids
            // are reused so that nothing is stored twice.
            auto task = convertInBackground(copy, _home, loadIdMap());
            Conversion conversion = co_await task;
            logWarnings(conversion.warnings);
            result = std::move(conversion.data);
            ids = std::move(conversion.ids);
            converted = true;
        } else if (patch) {
            Json copy = stored && stored->is_object() ? *stored : Json::object();
            // A patch already inside the settings wins here, whereas the conversion above replaces
            // it with the separate one. In both cases the separate one counts as used and is
            // cleared at the end.
            if (!copy.contains("patchDravoConfig"))
                copy["patchDravoConfig"] = *patch;
            result.configMap = copy;
            usedLegacyPatch = true;
        } else {
            result.configMap = stored;
        }
    } else {
        // Reached for a negative version: the settings are decoded as they stand, without
        // conversion or patch.
        result.configMap = stored;
    }

    // Decoding comes before anything is stored, so settings that fail here leave the database, the
    // preferences and the version unchanged.
    const Config config = Config::realFromJson(result.configMap.value_or(Json(nullptr)));
    // Must come before restore(): if the run stops after the records are in, the next one finds
    // this map and gives the same old ids the same numbers.
    if (converted && hasRecords(result))
        saveIdMap(ids);
    if (hasRecords(result)) {
        auto restore = _store.restore(result);
        co_await restore;
    }
    if (!_store.saveConfig(config)) {
        // With no store available the migrated settings still serve this session. The version is
        // not raised and the id map stays, so a later run starts over.
        if (_store.isAvailable())
            throw StateError(QStringLiteral("Failed to save migrated preferences"));
        co_return config;
    }
    // Cleared only after saveConfig() succeeded, because until then this is the only stored place
    // of the patch.
    if (usedLegacyPatch)
        _store.clearDravoConfig();
    // Raised only after records and settings are stored, so a run that stops earlier is taken up
    // again. The id map is needed until then and goes afterwards.
    _store.setVersion(currentVersion);
    if (converted)
        FileExt::safeDelete(idMapPath());
    co_return config;
}

Migration &migration() {
    // Migration keeps a reference to the store, so the store is made first. Neither object is
    // deleted, which keeps that reference valid until the process ends.
    static AppMigrationStore *store = new AppMigrationStore(preferences(), database());
    static Migration *instance = new Migration(*store, appPath().homeDirPath());
    return *instance;
}
