/*
 * Runs the start-up migration against stores of different age and condition and checks what
 * reaches the settings, the database and the files. Migration reads a version and a config from a
 * store, converts old data, writes the records to the database and then saves the settings. Some
 * tests use real preferences through AppMigrationStore. Others use MemoryStore, which can refuse
 * to save or report itself unavailable. Each test gets a new home folder and database, and several
 * check that the database file is not even created when there is nothing to write.
 */
#include "database/migration.h"
#include "database/preferences.h"

#include "common/common_print.h"
#include "common/file_ext.h"
#include "console_capture.h"
#include "database_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The folder comes from a macro set by the build and is joined to the literal at compile time. A
// missing fixture ends the run through qFatal; malformed JSON throws.
Json jsonFixture(const QString &name) {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/database/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return Json::parse(file.readAll().toStdString());
}

// Returns a marker for a file that cannot be opened, so that a missing file and an empty one give
// different results.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// An in-memory store whose records go to a real database.
class MemoryStore final : public MigrationStore {
public:
    // Keeps only a reference, so the database must outlive the store.
    explicit MemoryStore(Database &db) : _db(db) {}
    std::optional<Json> config;
    std::optional<Json> dravoConfig;
    qint64 version = 0;
    // Separate from saveWorks. A failed save is accepted when the store is unavailable, and the
    // settings are then returned unsaved; with an available store the same failure is an error.
    bool available = true;
    bool saveWorks = true;
    // Counts attempts, including those that saveWorks refuses.
    int saves = 0;

    std::optional<Json> getConfigMap() override { return config; }
    qint64 getVersion() override { return version; }
    std::optional<Json> getDravoConfigMap() override { return dravoConfig; }
    // Stores the JSON form, as a real store would, so tests can look at the password the way it is
    // written.
    bool saveConfig(const Config &value) override {
        ++saves;
        if (!saveWorks)
            return false;
        config = value.toJson();
        return true;
    }
    void setVersion(int value) override { version = value; }
    void clearDravoConfig() override { dravoConfig.reset(); }
    bool isAvailable() override { return available; }
    QCoro::Task<void> restore(const MigrationData &data) override {
        return _db.restore(data.profiles, data.scripts, data.rules, data.links, data.proxyGroups);
    }

private:
    Database &_db;
};

// Opens the database file directly instead of going through the data access objects, and returns
// the count as text. The table name is put into the SQL as it is, so pass only fixed names.
QString rowsCount(const QString &dbPath, const QString &table) {
    RawDb raw(dbPath);
    return raw.value(QStringLiteral("SELECT COUNT(*) FROM ") + table);
}

} // namespace

class MigrationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    // Declared after _home so that it is destroyed first; the database must let go of its file
    // before the folder is removed.
    std::unique_ptr<Database> _db;
    QString home() const { return _home->path(); }
    QString dbPath() const { return _home->filePath(QStringLiteral("database.sqlite")); }
    QString prefsPath() const { return _home->filePath(QStringLiteral("shared_preferences.json")); }

private Q_SLOTS:
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        const QString path = dbPath();
        // The lambda holds its own copy of the path. Handing it over does not create the file,
        // which the tests that expect no database rely on.
        _db = std::make_unique<Database>([path] { return path; });
    }
    void cleanup() {
        // Same order as the destructors: first the database, then the folder it lies in.
        _db.reset();
        _home.reset();
    }

    // With nothing stored, the defaults are returned and saved along with version 1, so the next
    // start finds current data.
    void firstStartWithNothingStored() {
        Preferences prefs(Preferences::fileOptions({prefsPath()}));
        AppMigrationStore store(prefs, *_db);
        Migration migration(store, home());
        const Config config = await(migration.run());
        QCOMPARE(config, Config{});
        QVERIFY(!QFile::exists(dbPath())); // nothing to write, nothing opened
        QCOMPARE(prefs.getVersionNow(), 1);
        QCOMPARE(prefs.getConfigMapNow(), std::optional<Json>(Config{}.toJson()));
    }

    // Follows one full conversion from the old preferences to the database, the script and profile
    // files and the saved settings, then starts again on the result. The profiles are expected in
    // the order Home, Work, Odd.
    void legacyConfigIsConverted() {
        // The version-0 store as an older release left it, with the old profile file.
        {
            // The scope ends this store before Preferences opens the same file.
            auto raw = KeyValueStore::open(prefsPath());
            raw->setString(QStringLiteral("config"), QString::fromStdString(jsonFixture(QStringLiteral("legacy_config.json")).dump()));
            raw->setString(QStringLiteral("dravo_config"), QStringLiteral("{\"mixed-port\": 7899, \"mode\": \"global\"}"));
        }
        FileExt::safeWriteAsString(QDir(home()).filePath(QStringLiteral("profiles/p1.yaml")), QStringLiteral("proxies: []\n"));
        QStringList warnings;
        // The callback refers to the local list, so the console is reset right after the run,
        // before the list goes out of scope.
        commonPrint().setConsole([&](const QString &line) { warnings << line; });

        Preferences prefs(Preferences::fileOptions({prefsPath()}));
        AppMigrationStore store(prefs, *_db);
        Migration migration(store, home());
        const Config config = await(migration.run());
        commonPrint().setConsole({});

        const QList<Profile> profiles = await(_db->profilesDao().query().get());
        QCOMPARE(profiles.size(), 3);
        const Profile &home1 = profiles.at(0);
        const Profile &work = profiles.at(1);
        QCOMPARE(home1.label, QStringLiteral("Home"));
        QCOMPARE(home1.selectedMap.value(QStringLiteral("Proxy")), QStringLiteral("HK"));
        QCOMPARE(work.label, QStringLiteral("Work"));
        QCOMPARE(work.overwriteType, OverwriteType::script);
        QCOMPARE(work.scriptId, std::nullopt); // names an unknown script
        QCOMPARE(profiles.at(2).label, QStringLiteral("Odd"));
        // The new ids rise in the order of the old list.
        QVERIFY(home1.id < work.id);

        // Settings moved to their new places.
        QCOMPARE(config.currentProfileId, std::optional<qint64>(work.id));
        QCOMPARE(config.appSettingProps.restoreStrategy, RestoreStrategy::override);
        QVERIFY(config.appSettingProps.autoLaunch);
        QCOMPARE(config.proxiesStyleProps.type, ProxiesType::list);
        QVERIFY(config.vpnProps.accessControlProps.enable);
        QCOMPARE(config.vpnProps.accessControlProps.rejectList, QList<QString>{QStringLiteral("com.example.app")});
        QVERIFY(config.vpnProps.ipv6);
        QVERIFY(config.davProps);
        // The returned settings hold the readable password; only the saved form is scrambled, as
        // checked further down.
        QCOMPARE(config.davProps->password, QStringLiteral("secret"));
        // The port and the mode come from the separate "dravo_config" entry written at the start.
        QCOMPARE(config.patchDravoConfig.mixedPort, 7899);
        QCOMPARE(config.patchDravoConfig.mode, Mode::global);

        // One script, its text in the file named after its new id.
        const QList<Script> scripts = await(_db->scriptsDao().query().get());
        QCOMPARE(scripts.size(), 1);
        QCOMPARE(home1.scriptId, std::optional<qint64>(scripts.at(0).id));
        QCOMPARE(readText(QDir(home()).filePath(QStringLiteral("scripts/%1.js").arg(scripts.at(0).id))),
                 QStringLiteral("const main = (config) => config;"));

        // The global rule r2 has one id, used by the rule, its global link and the disabled link.
        const QList<Rule> global = await(_db->rulesDao().queryGlobalRules().get());
        // Both links of a global rule must use the rule's one new id, otherwise the rule disabled
        // for Home would not be the same record as the global one.
        QCOMPARE(global.size(), 2);
        QCOMPARE(RuleExt::rawValue(global.at(0)), QStringLiteral("DOMAIN-SUFFIX,ads.example,REJECT"));
        const QList<Rule> disabled = await(_db->rulesDao().queryProfileDisabledRules(home1.id).get());
        QCOMPARE(disabled.size(), 1);
        QCOMPARE(disabled.at(0).id, global.at(1).id);
        const QList<Rule> effective = await(_db->rulesDao().queryAddedRules(home1.id).get());
        // Home has one rule of its own and sees two global ones, of which one is disabled: 1 + 2 -
        // 1 = 2. Its own rule comes first.
        QCOMPARE(effective.size(), 2);
        QCOMPARE(RuleExt::rawValue(effective.at(0)), QStringLiteral("DOMAIN,x.example,DIRECT"));
        QCOMPARE(effective.at(1).id, global.at(0).id);
        // Two global links, one disabled link and one for Home's own rule make four.
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("profile_rule_mapping")), QStringLiteral("4")); // "nowhere" dropped

        // Profile files: copied under the new id; a missing old file gives none; an id that is no
        // plain file name never reaches outside the profiles folder.
        QCOMPARE(readText(QDir(home()).filePath(QStringLiteral("profiles/%1.yaml").arg(home1.id))), QStringLiteral("proxies: []\n"));
        QVERIFY(!QFile::exists(QDir(home()).filePath(QStringLiteral("profiles/%1.yaml").arg(work.id))));
        QVERIFY(!QFile::exists(QDir(home()).filePath(QStringLiteral("../escape.yaml"))));
        QVERIFY(!QFile::exists(QDir(home()).filePath(QStringLiteral("escape.yaml"))));
        // Exactly one profile has such an id, and the missing file of Work must not cause this
        // warning.
        QCOMPARE(warnings.filter(QStringLiteral("its id is not a plain file name")).size(), 1);

        // The store holds the new settings with the password scrambled, version 1 and no legacy key.
        QCOMPARE(prefs.getVersionNow(), 1);
        QVERIFY(!prefs.getDravoConfigMapNow());
        const Json saved = *prefs.getConfigMapNow();
        QVERIFY(!saved.contains("proxiesStyle"));
        QVERIFY(QString::fromStdString(saved["davProps"]["password"].get<std::string>()).startsWith(QStringLiteral("v1.")));
        // The id map is needed only until a conversion is complete, so it must be gone once
        // version 1 is stored.
        QVERIFY(!QFile::exists(QDir(home()).filePath(Migration::idMapFileName.toString())));

        // The next start takes the version-1 path and changes nothing.
        const QByteArray before = [&] {
            QFile file(prefsPath());
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        Preferences again(Preferences::fileOptions({prefsPath()}));
        AppMigrationStore store2(again, *_db);
        Migration second(store2, home());
        QCOMPARE(await(second.run()), config);
        QCOMPARE(await(_db->profilesDao().query().get()).size(), 3);
        QFile file(prefsPath());
        file.open(QIODevice::ReadOnly);
        // Comparing bytes shows that the second start did not even rewrite the file with other
        // formatting.
        QCOMPARE(file.readAll(), before);
    }

    // Without a store the converted settings are returned unsaved and the next start converts
    // again: it reuses the ids of the first run, so nothing is stored twice.
    void repeatedConversionStoresNothingTwice() {
        // The store is unavailable and refuses to save, so the version stays 0 and the old config
        // remains, which makes the second run convert again.
        MemoryStore store(*_db);
        store.config = jsonFixture(QStringLiteral("legacy_config.json"));
        store.available = false;
        store.saveWorks = false;
        Migration migration(store, home());
        const Config first = await(migration.run());
        QCOMPARE(store.version, 0);
        // This file carries the new ids from one run to the next. Without it, a second run would
        // give the same profiles other ids and store them twice.
        QVERIFY(QFile::exists(QDir(home()).filePath(Migration::idMapFileName.toString())));
        const QList<Profile> firstProfiles = await(_db->profilesDao().query().get());

        const Config second = await(migration.run());
        // Equal settings include the id of the current profile, so this also shows that the ids
        // were reused.
        QCOMPARE(second, first);
        QCOMPARE(await(_db->profilesDao().query().get()), firstProfiles);
        // The counts are those of a single conversion: three rules, of which two are global and
        // one belongs to Home.
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("rules")), QStringLiteral("3"));
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("scripts")), QStringLiteral("1"));
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("profile_rule_mapping")), QStringLiteral("4"));

        // Once the store works, the run completes and the id map goes.
        store.available = true;
        store.saveWorks = true;
        await(migration.run());
        QCOMPARE(store.version, 1);
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("profiles")), QStringLiteral("3"));
        QVERIFY(!QFile::exists(QDir(home()).filePath(Migration::idMapFileName.toString())));
    }

    // A FIFO in place of the id map or of a legacy profile file holds nothing up: the map is
    // ignored and the file skipped, each with its reason, and everything else is converted.
    void filesThatAreNoRegularFilesAreSkipped() {
        const QString idMap = QDir(home()).filePath(Migration::idMapFileName.toString());
        const QString legacyFile = QDir(home()).filePath(QStringLiteral("profiles/p1.yaml"));
        QVERIFY(QDir().mkpath(QDir(home()).filePath(QStringLiteral("profiles"))));
        // Opening a FIFO for reading normally waits for a writer, and none exists here. The type
        // must therefore be checked before the file is opened, or the run would hang.
        for (const QString &path : {idMap, legacyFile})
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        MemoryStore store(*_db);
        store.config = jsonFixture(QStringLiteral("legacy_config.json"));
        ConsoleCapture console;
        Migration migration(store, home());
        await(migration.run());
        // The skipped files do not count as a failure; the conversion still completes.
        QCOMPARE(store.version, 1);
        const QList<Profile> profiles = await(_db->profilesDao().query().get());
        QCOMPARE(profiles.size(), 3);
        QVERIFY2(console.contains(QStringLiteral("Ignored the id map of an earlier migration: "))
                     && console.contains(QStringLiteral("Cannot read %1: not a regular file").arg(idMap)),
                 qPrintable(console.lines.join(QLatin1Char('\n'))));
        QVERIFY(console.has(QStringLiteral("Skipped the file of legacy profile %1 (%2): not a regular file")
                                .arg(profiles.at(0).id)
                                .arg(legacyFile)));
        // No copy may be left under the new id when the old file was skipped.
        QVERIFY(!QFileInfo::exists(QDir(home()).filePath(QStringLiteral("profiles/%1.yaml").arg(profiles.at(0).id))));
    }

    // A password stored as plain text is replaced by its scrambled form on the first run, with one
    // save. The returned settings are equal before and after, because the change concerns only the
    // stored form.
    void versionOneWithPlainWebDavPassword() {
        MemoryStore store(*_db);
        store.version = 1;
        Config plain;
        plain.davProps = DAVProps{.uri = QStringLiteral("https://dav.example"), .user = QStringLiteral("kim"), .password = QStringLiteral("pw")};
        Json stored = plain.toJson();
        // toJson writes the scrambled form, so the plain one has to be put back by hand.
        stored["davProps"]["password"] = "pw"; // as an older release wrote it
        store.config = stored;
        Migration migration(store, home());
        QCOMPARE(await(migration.run()), plain);
        QCOMPARE(store.saves, 1);
        QVERIFY(QString::fromStdString((*store.config)["davProps"]["password"].get<std::string>()).startsWith(QStringLiteral("v1.")));
        QCOMPARE(await(migration.run()), plain);
        QCOMPARE(store.saves, 1); // scrambled now: nothing more to save

        // Restores the plain form and refuses the save. The run must then fail instead of going on
        // with a plain password in the store.
        store.config = stored;
        store.saveWorks = false;
        QCOMPARE(awaitError(migration.run()), QStringLiteral("Bad state: Failed to obfuscate the legacy WebDAV password"));
    }

    // Each row must stop the run before anything is written. The test therefore checks the saves,
    // the version and the database file as well as the message.
    void stateErrors_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("error");
        QTest::newRow("newer") << 2 << QString() << QStringLiteral("Bad state: Local data version 2 is newer than 1.");
        // A text where a boolean belongs makes the config unreadable, and it has no old-style key
        // from which it could be converted.
        QTest::newRow("damaged") << 1 << QStringLiteral("{\"overrideDns\": \"yes\"}")
                                 << QStringLiteral("Bad state: Local data is damaged. A reset is required to fix this issue.");
        // The "proxiesStyle" key marks the old shape, so the conversion starts and then fails on
        // the rule, still ahead of the first write to the database.
        QTest::newRow("rule without id") << 0 << QStringLiteral("{\"proxiesStyle\": {}, \"rules\": [{\"value\": \"MATCH,DIRECT\"}]}")
                                         << QStringLiteral("FormatException: rule without a text id: {\"value\":\"MATCH,DIRECT\"}");
    }
    void stateErrors() {
        QFETCH(int, version);
        QFETCH(QString, config);
        QFETCH(QString, error);
        MemoryStore store(*_db);
        store.version = version;
        // An empty column means that nothing is stored, which is not the same as an empty config.
        if (!config.isEmpty())
            store.config = Json::parse(config.toStdString());
        Migration migration(store, home());
        QCOMPARE(awaitError(migration.run()), error);
        QCOMPARE(store.saves, 0);
        QCOMPARE(store.version, version);
        QVERIFY(!QFile::exists(dbPath()));
    }

    // The version as the store file holds it: a text is refused by name, a figure beyond 32 bits is
    // not cut down to a small version.
    void storedVersionIsReadWhole_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << QByteArray("{\"version\": \"1\"}")
                              << QStringLiteral("Bad state: Local data version is damaged (stored as String, not a whole number). "
                                                "A reset is required to fix this issue.");
        // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1 and pass for the current
        // version.
        QTest::newRow("beyond 32 bits") << QByteArray("{\"version\": 4294967297}")
                                        << QStringLiteral("Bad state: Local data version 4294967297 is newer than 1.");
    }
    void storedVersionIsReadWhole() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        {
            // The inner scope closes the file, so its content is on disk before Preferences reads
            // it.
            QFile out(prefsPath());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        Preferences prefs(Preferences::fileOptions({prefsPath()}));
        // The store itself opens without trouble; the damaged version is reported only when the
        // migration asks for it.
        QVERIFY(prefs.isInitNow());
        AppMigrationStore store(prefs, *_db);
        Migration migration(store, home());
        QCOMPARE(awaitError(migration.run()), error);
        QVERIFY(!prefs.getConfigMapNow()); // nothing saved over the data
    }

    // The stored version says 1, yet the data has the old shape. Such data is converted as if it
    // were version 0 instead of being reported as damaged, which is what happens without the old
    // shape.
    void damagedVersionOneInTheOldShapeIsConverted() {
        MemoryStore store(*_db);
        store.version = 1;
        store.config = jsonFixture(QStringLiteral("legacy_config.json"));
        (*store.config)["davProps"] = "broken"; // unreadable as current settings; the conversion replaces it
        Migration migration(store, home());
        const Config config = await(migration.run());
        QCOMPARE(store.version, 1);
        QCOMPARE(config.davProps->user, QStringLiteral("kim"));
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("profiles")), QStringLiteral("3"));
    }

    // The separate legacy patch fills in only when the config has no patch of its own. In the last
    // row the config's 1234 wins over 7899.
    void legacyPatchWithoutOldShape_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("mixedPort");
        QTest::newRow("no config") << QString() << 7899;
        QTest::newRow("patch missing") << QStringLiteral("{\"overrideDns\": true}") << 7899;
        QTest::newRow("patch present") << QStringLiteral("{\"patchDravoConfig\": {\"mixed-port\": 1234}}") << 1234;
    }
    void legacyPatchWithoutOldShape() {
        QFETCH(QString, config);
        QFETCH(int, mixedPort);
        MemoryStore store(*_db);
        if (!config.isEmpty())
            store.config = Json::parse(config.toStdString());
        store.dravoConfig = Json{{"mixed-port", 7899}};
        Migration migration(store, home());
        const Config result = await(migration.run());
        QCOMPARE(result.patchDravoConfig.mixedPort, mixedPort);
        // The legacy entry is removed in all three cases, also when its values were not used.
        QVERIFY(!store.dravoConfig);
        QCOMPARE(store.version, 1);
        // These configs contain no profiles, scripts or rules, so the database is not opened.
        QVERIFY(!QFile::exists(dbPath()));
    }

    // Shows the order of the steps: the records are already in the database when the save fails,
    // while the legacy entry and the version are left alone until it succeeds. The next start
    // therefore finds everything it needs to convert again.
    void failedSaveWithAStore() {
        MemoryStore store(*_db);
        store.config = jsonFixture(QStringLiteral("legacy_config.json"));
        store.dravoConfig = Json{{"mixed-port", 7899}};
        store.saveWorks = false;
        Migration migration(store, home());
        QCOMPARE(awaitError(migration.run()), QStringLiteral("Bad state: Failed to save migrated preferences"));
        QVERIFY(store.dravoConfig); // kept for the next start
        QCOMPARE(store.version, 0);
        QCOMPARE(rowsCount(dbPath(), QStringLiteral("profiles")), QStringLiteral("3"));
    }
};

// Only files, preferences and the database are used, so no GUI application is needed.
QTEST_GUILESS_MAIN(MigrationTest)
#include "migration_test.moc"
