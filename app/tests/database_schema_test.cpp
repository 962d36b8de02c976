/*
 * Checks how Database creates, upgrades and refuses its SQLite file, with version 3 as the one it
 * must end on. Tasks awaited on the Database do the work, while a RawDb connection to the same
 * file plants old contents beforehand and reads the result afterwards. Since the file is opened by
 * the first statement and not by the constructor, a test has to plant its contents before it
 * awaits anything. Awaiting userVersion is the usual way to set the opening off, and schema checks
 * come after it.
 */
#include "database_test_support.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The schema a fresh start must create, as SQLite keeps it.
const QStringList freshSchema = {
    QStringLiteral(
        "table|profiles|CREATE TABLE \"profiles\" (\"id\" INTEGER NOT NULL, \"label\" TEXT NOT NULL, "
        "\"current_group_name\" TEXT NULL, \"url\" TEXT NOT NULL, \"last_update_date\" INTEGER NULL, "
        "\"overwrite_type\" TEXT NOT NULL, \"script_id\" INTEGER NULL, \"match_target\" TEXT NULL, "
        "\"auto_update_duration_millis\" INTEGER NOT NULL, \"subscription_info\" TEXT NULL, "
        "\"auto_update\" INTEGER NOT NULL CHECK (\"auto_update\" IN (0, 1)), \"selected_map\" TEXT NOT NULL, "
        "\"unfold_set\" TEXT NOT NULL, \"order\" INTEGER NULL, PRIMARY KEY (\"id\"))"),
    QStringLiteral("table|scripts|CREATE TABLE \"scripts\" (\"id\" INTEGER NOT NULL, \"label\" TEXT NOT NULL, "
                   "\"last_update_time\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))"),
    QStringLiteral("table|rules|CREATE TABLE \"rules\" (\"id\" INTEGER NOT NULL, \"rule_action\" TEXT NOT NULL, "
                   "\"content\" TEXT NULL, \"rule_target\" TEXT NULL, \"rule_provider\" TEXT NULL, \"sub_rule\" TEXT NULL, "
                   "\"no_resolve\" INTEGER NOT NULL DEFAULT 0 CHECK (\"no_resolve\" IN (0, 1)), "
                   "\"src\" INTEGER NOT NULL DEFAULT 0 CHECK (\"src\" IN (0, 1)), PRIMARY KEY (\"id\"))"),
    QStringLiteral("table|profile_rule_mapping|CREATE TABLE \"profile_rule_mapping\" (\"id\" TEXT NOT NULL, "
                   "\"profile_id\" INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, "
                   "\"rule_id\" INTEGER NOT NULL REFERENCES rules (id) ON DELETE CASCADE, \"scene\" TEXT NULL, "
                   "\"order\" TEXT NULL, PRIMARY KEY (\"id\"))"),
    QStringLiteral("index|sqlite_autoindex_profile_rule_mapping_1|NULL"),
    QStringLiteral(
        "table|proxy_groups|CREATE TABLE \"proxy_groups\" (\"id\" INTEGER NOT NULL, "
        "\"profile_id\" INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, \"name\" TEXT NOT NULL, "
        "\"type\" TEXT NOT NULL, \"proxies\" TEXT NULL, \"use\" TEXT NULL, \"url\" TEXT NULL, \"interval\" INTEGER NULL, "
        "\"timeout\" INTEGER NULL, \"max_failed_times\" INTEGER NULL, \"lazy\" INTEGER NULL CHECK (\"lazy\" IN (0, 1)), "
        "\"disable_u_d_p\" INTEGER NULL CHECK (\"disable_u_d_p\" IN (0, 1)), \"filter\" TEXT NULL, "
        "\"exclude_filter\" TEXT NULL, \"exclude_type\" TEXT NULL, \"expected_status\" TEXT NULL, "
        "\"include_all\" INTEGER NULL CHECK (\"include_all\" IN (0, 1)), "
        "\"include_all_proxies\" INTEGER NULL CHECK (\"include_all_proxies\" IN (0, 1)), "
        "\"include_all_providers\" INTEGER NULL CHECK (\"include_all_providers\" IN (0, 1)), "
        "\"hidden\" INTEGER NULL CHECK (\"hidden\" IN (0, 1)), \"icon\" TEXT NULL, \"order\" TEXT NULL, "
        "PRIMARY KEY (\"id\"))"),
    QStringLiteral("table|icon_records|CREATE TABLE \"icon_records\" (\"url\" TEXT NOT NULL, "
                   "\"last_accessed\" INTEGER NOT NULL, PRIMARY KEY (\"url\"))"),
    QStringLiteral("index|sqlite_autoindex_icon_records_1|NULL"),
    QStringLiteral("index|idx_rule_target|CREATE INDEX idx_rule_target ON rules (rule_target)"),
    QStringLiteral("index|idx_profile_scene_order|CREATE INDEX idx_profile_scene_order ON profile_rule_mapping "
                   "(profile_id, scene, \"order\")"),
    QStringLiteral("index|idx_profile_name_order|CREATE INDEX idx_profile_name_order ON proxy_groups "
                   "(profile_id, name, \"order\")"),
    QStringLiteral("index|last_accessed_url|CREATE INDEX last_accessed_url ON icon_records (last_accessed, url)"),
};

// The row ids of sqlite_master follow the order of creation, so a comparison with freshSchema
// checks that order too. Indexes SQLite makes by itself for a non-integer primary key have no SQL
// text, which is why their entries end in "|NULL".
QStringList schemaOf(RawDb &raw) { return raw.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid")); }

// name|type|notnull|default|pk of every column.
QStringList columnsOf(RawDb &raw, const QString &table) {
    // The name is pasted into the SQL, so pass plain table names only. A table that does not exist
    // gives an empty list and no error. For example "no_resolve|INTEGER|1|0|0" reads as not null,
    // default 0, not part of the key; "notnull" is quoted because it is also an SQL operator.
    return raw.rows(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('%1')").arg(table));
}

// Runs on the Database's own connection, so awaiting it forces the opening with any creation or
// upgrade, and the number returned is the version after that.
QCoro::Task<int> userVersion(Database &db) {
    return db.run<int>([](SqlConnection &c) { return c.userVersion(); });
}

// Only the permission bits are kept. A failed stat gives -1, so a missing file can never pass for
// one with mode 0600.
int modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// SQLite keeps foreign_keys per connection and not in the file, so the question must go through
// the Database; a RawDb would only tell about itself.
QCoro::Task<bool> foreignKeysOn(Database &db) {
    return db.run<bool>([](SqlConnection &c) {
        bool on = false;
        c.select(QStringLiteral("PRAGMA foreign_keys"), {}, [&](const SqlRow &row) { on = row.integer(0) == 1; });
        return on;
    });
}

} // namespace

// Each slot builds its own DbFolder, so no file passes from one test to the next and their order
// does not matter.
class DatabaseSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshStartCreatesTheWholeSchema() {
        // The inner block destroys the first Database before the file is examined, so the checks
        // below see what was left on disk.
        DbFolder folder;
        {
            auto db = folder.open();
            QVERIFY(!QFile::exists(folder.path())); // nothing opens before the first statement
            QCOMPARE(await(userVersion(*db)), 3);
            QVERIFY(await(foreignKeysOn(*db)));
        }
        // Opened only now because sqlite3_open may create a missing file, which would spoil the
        // check above that nothing exists before the first statement.
        RawDb raw(folder.path());
        QCOMPARE(schemaOf(raw), freshSchema);
        QCOMPARE(columnsOf(raw, QStringLiteral("rules")),
                 (QStringList{"id|INTEGER|1|NULL|1", "rule_action|TEXT|1|NULL|0", "content|TEXT|0|NULL|0",
                              "rule_target|TEXT|0|NULL|0", "rule_provider|TEXT|0|NULL|0", "sub_rule|TEXT|0|NULL|0",
                              "no_resolve|INTEGER|1|0|0", "src|INTEGER|1|0|0"}));
        // SQLite lists foreign keys in the reverse of their declaration: the table declares
        // profile_id first, yet the rules entry comes first here.
        QCOMPARE(raw.rows(QStringLiteral("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('profile_rule_mapping')")),
                 (QStringList{"rules|rule_id|id|CASCADE", "profiles|profile_id|id|CASCADE"}));
        QCOMPARE(raw.rows(QStringLiteral("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('proxy_groups')")),
                 (QStringList{"profiles|profile_id|id|CASCADE"}));
        // The column order counts, not just the set: the index serves lookups by profile, then
        // scene, with the rows of one scene already sorted by "order".
        QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM pragma_index_info('idx_profile_scene_order')")),
                 (QStringList{"profile_id", "scene", "order"}));
        // Integer ids are aliases of the row id: no separate index for them.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM pragma_index_list('profiles')")), QStringLiteral("0"));

        // A second start finds version 3 and creates nothing.
        raw.exec(QStringLiteral("CREATE TABLE marker (x)"));
        // A new Database on the same path stands for the next start of the application; raw stays
        // open beside it.
        auto again = folder.open();
        QCOMPARE(await(userVersion(*again)), 3);
        // The marker table has no key and so no index of its own, which makes it exactly one more
        // entry: 12 become 13. Creating the schema again would fail or change that count.
        QCOMPARE(schemaOf(raw).size(), freshSchema.size() + 1);
    }

    void databaseFilesAreOwnerOnly() {
        DbFolder folder;
        // SQLite names its rollback journal after the database file with this suffix.
        const QString journal = folder.path() + QStringLiteral("-journal");
        {
            auto db = folder.open();
            // The journal exists while a write transaction is open.
            const int journalMode = await(db->transaction<int>([&](SqlConnection &c) {
                // The write is needed: SQLite creates the journal at the first change, not when
                // the transaction begins.
                c.execute(QStringLiteral("INSERT INTO scripts (id, label, last_update_time) VALUES (1, 's', 0)"));
                return modeOf(journal);
            }));
            // If no journal had existed inside the transaction, modeOf would have returned -1 and
            // this would fail instead of passing unnoticed.
            QCOMPARE(journalMode, 0600);
            QCOMPARE(modeOf(folder.path()), 0600);
        }
        // A database left open to others by an older version is tightened when it is opened.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0644) == 0);
        auto db = folder.open();
        // This first statement opens the file. Until then the mode is still the 0644 set above, so
        // the permission check has to follow it.
        QCOMPARE(await(userVersion(*db)), 3);
        QCOMPARE(modeOf(folder.path()), 0600);
    }

    void constraintsHold() {
        DbFolder folder;
        auto db = folder.open();
        // Gives the error text, or "<no error>" when the statement succeeds, so one helper serves
        // both the rejected inserts and the accepted one. The statements share one database, and
        // what succeeds stays for the next.
        const auto fails = [&](const QString &sql) {
            return awaitError(db->run<void>([sql](SqlConnection &c) { c.execute(sql); }));
        };
        // Booleans accept 0 and 1 only.
        QVERIFY(fails(QStringLiteral("INSERT INTO rules (id, rule_action, no_resolve) VALUES (1, 'DOMAIN', 2)"))
                    .contains(QStringLiteral("CHECK constraint failed")));
        // A link needs its rule and its profile.
        QVERIFY(fails(QStringLiteral("INSERT INTO profile_rule_mapping (id, rule_id) VALUES ('9', 9)"))
                    .contains(QStringLiteral("FOREIGN KEY constraint failed")));
        // Id 1 is still free because the first insert was rejected. Now that rule 1 exists, the
        // next link can only fail over its missing profile 5.
        QCOMPARE(fails(QStringLiteral("INSERT INTO rules (id, rule_action) VALUES (1, 'DOMAIN')")), QStringLiteral("<no error>"));
        QVERIFY(fails(QStringLiteral("INSERT INTO profile_rule_mapping (id, profile_id, rule_id) VALUES ('5_1', 5, 1)"))
                    .contains(QStringLiteral("FOREIGN KEY constraint failed")));
    }

    // A version 1 file must reach version 3 in one opening with its rows converted, its links
    // re-keyed and its profiles still readable.
    void versionOneUpgradesWithItsData() {
        DbFolder folder;
        RawDb raw(folder.path());
        // Planted before the first statement of db; otherwise that statement would find an empty
        // file and create the fresh schema.
        raw.exec(sqlFixture(QStringLiteral("schema_v1.sql")));
        auto db = folder.open();
        QCOMPARE(await(userVersion(*db)), 3);
        QVERIFY(await(foreignKeysOn(*db)));

        // The upgraded rule_action has the default '' where a fresh table has none, so an upgraded
        // file is checked column by column and not against freshSchema.
        QCOMPARE(columnsOf(raw, QStringLiteral("rules")),
                 (QStringList{"id|INTEGER|1|NULL|1", "rule_action|TEXT|1|''|0", "content|TEXT|0|NULL|0",
                              "rule_target|TEXT|0|NULL|0", "rule_provider|TEXT|0|NULL|0", "sub_rule|TEXT|0|NULL|0",
                              "no_resolve|INTEGER|1|0|0", "src|INTEGER|1|0|0"}));
        // Values follow the column order above. Row 1 ends in "1|0", so no_resolve is set and src
        // is not; row 4 has its "ads" in rule_provider and leaves content NULL.
        QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM rules ORDER BY id")),
                 (QStringList{"1|IP_CIDR|10.0.0.0/8|DIRECT|NULL|NULL|1|0",
                              "2|DOMAIN_SUFFIX|example.com|Proxy|NULL|NULL|0|0", "3|MATCH|NULL|Proxy|NULL|NULL|0|0",
                              "4|RULE_SET|NULL|REJECT|ads|NULL|0|1"}));
        // Fresh keys, ascending within each scene in the reverse of the old order; the link kept
        // under an older key form now sits under its proper key, once.
        QCOMPARE(raw.rows(QStringLiteral("SELECT id, \"order\" FROM profile_rule_mapping ORDER BY \"order\"")),
                 (QStringList{"3|a0", "10_2_added|a1", "10_1_added|a2", "10_4_custom|a3", "11_2_disabled|a4"}));
        // The filter on sql drops the automatic indexes. What remains is idx_rule_target alone:
        // the other named indexes of a fresh file are not present after an upgrade.
        QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
                 (QStringList{"idx_rule_target"}));
        QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name IN ('proxy_groups', 'icon_records') ORDER BY name")),
                 (QStringList{"icon_records", "proxy_groups"}));
        // The step from version 2 adds this column, so its presence shows that the second step ran
        // in the same opening as the first.
        QVERIFY(columnsOf(raw, QStringLiteral("profiles")).contains(QStringLiteral("match_target|TEXT|0|NULL|0")));

        // The data reads back through the data-access layer.
        const QList<Profile> profiles = await(db->profilesDao().query().get());
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(profiles.at(0).label, QStringLiteral("Home"));
        QCOMPARE(profiles.at(0).subscriptionInfo, (SubscriptionInfo{1, 2, 3, 4}));
        QCOMPARE(profiles.at(1).scriptId, std::optional<qint64>(7));
        // Rule 2 comes first because its link "10_2_added" has the key a1, before a2 for rule 1.
        // The link "10_4_custom" belongs to the same profile but to another scene, so it is not
        // returned.
        QList<Rule> added = await(db->rulesDao().queryProfileAddedRules(10).get());
        QCOMPARE(added.size(), 2);
        QCOMPARE(added.at(0).id, 2);
        // The split columns join back into the text form: IP_CIDR is written with a dash, and
        // no_resolve = 1 becomes the trailing "no-resolve".
        QCOMPARE(RuleExt::rawValue(added.at(1)), QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"));
    }

    // The file says version 1, but its rules are already split into columns. The upgrade has to
    // notice this, leave the row alone and still go on to version 3.
    void versionOneWithMigratedRulesKeepsThem() {
        DbFolder folder;
        RawDb raw(folder.path());
        raw.exec(sqlFixture(QStringLiteral("schema_v1.sql")));
        raw.exec(QStringLiteral("DROP TABLE profile_rule_mapping; DROP TABLE rules;"
                                "CREATE TABLE rules (id INTEGER NOT NULL PRIMARY KEY, rule_action TEXT NOT NULL, content TEXT,"
                                " rule_target TEXT, rule_provider TEXT, sub_rule TEXT, no_resolve INTEGER NOT NULL DEFAULT 0,"
                                " src INTEGER NOT NULL DEFAULT 0);"
                                "CREATE TABLE profile_rule_mapping (id TEXT NOT NULL PRIMARY KEY, profile_id INTEGER,"
                                " rule_id INTEGER NOT NULL, scene TEXT, \"order\" TEXT);"
                                "INSERT INTO rules VALUES (5, 'GEOIP', 'CN', 'DIRECT', NULL, NULL, 0, 0);"));
        auto db = folder.open();
        QCOMPARE(await(userVersion(*db)), 3);
        QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM rules")), (QStringList{"5|GEOIP|CN|DIRECT|NULL|NULL|0|0"}));
        // The normal conversion creates this index, so its absence shows that the conversion was
        // skipped and not repeated over the existing rows.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_rule_target'")),
                 QStringLiteral("0"));
    }

    // Qt Test runs the test below once per row: with the column still to be added, and with the
    // column and a value already in a version 2 file.
    void versionTwoGetsTheMatchTarget_data() {
        QTest::addColumn<bool>("alreadyThere");
        QTest::newRow("missing") << false;
        QTest::newRow("present") << true;
    }
    void versionTwoGetsTheMatchTarget() {
        QFETCH(bool, alreadyThere);
        DbFolder folder;
        RawDb raw(folder.path());
        raw.exec(sqlFixture(QStringLiteral("schema_v2.sql")));
        if (alreadyThere)
            raw.exec(QStringLiteral("ALTER TABLE profiles ADD COLUMN match_target TEXT; UPDATE profiles SET match_target = 'Proxy'"));
        // Taken after the optional ALTER TABLE and before db opens the file, so any later
        // difference comes from the upgrade.
        const QStringList before = schemaOf(raw);
        auto db = folder.open();
        QCOMPARE(await(userVersion(*db)), 3);
        const QStringList columns = columnsOf(raw, QStringLiteral("profiles"));
        // The bar closes the column name, and a count of one rules out both a missing and a
        // doubled column.
        QCOMPARE(columns.filter(QStringLiteral("match_target|")).size(), 1);
        if (alreadyThere)
            QCOMPARE(schemaOf(raw), before);

        const auto profile = await(db->profilesDao().queryById(10).get());
        QVERIFY(profile);
        QCOMPARE(profile->overwriteType, OverwriteType::custom);
        // A value already stored survives, while a column the upgrade adds is NULL and reads as no
        // value.
        QCOMPARE(profile->matchTarget, alreadyThere ? std::optional<QString>(QStringLiteral("Proxy")) : std::nullopt);
        const QList<ProxyGroup> groups = await(db->proxyGroupsDao().query(10).get());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.at(0).proxies, std::optional<QList<QString>>(QList<QString>{"HK", "JP"}));
        QCOMPARE(await(db->rulesDao().queryProfileCustomRules(10).get()).size(), 1);
    }

    // A failing step rolls back as a whole: the file stays at the last completed version with its
    // data, the opening fails with the error, and the next statement tries again.
    void failedStepLeavesTheFileUsable() {
        DbFolder folder;
        RawDb raw(folder.path());
        raw.exec(sqlFixture(QStringLiteral("schema_v1.sql")));
        // A rule without text cannot be split into columns, which makes the first step fail.
        raw.exec(QStringLiteral("INSERT INTO rules VALUES (9, NULL)"));
        auto db = folder.open();
        // The query itself is harmless; the error belongs to the opening that its first statement
        // sets off.
        QVERIFY(awaitError(db->profilesDao().query().get()).contains(QStringLiteral("rule 9 has no value")));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("1"));
        // The old value column is back, so the change of the table was rolled back along with the
        // version number.
        QVERIFY(columnsOf(raw, QStringLiteral("rules")).contains(QStringLiteral("value|TEXT|0|NULL|0")));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'proxy_groups'")),
                 QStringLiteral("0"));
        // A completed upgrade gives this link the key a3, so a5 shows that the old keys are
        // untouched.
        QCOMPARE(raw.rows(QStringLiteral("SELECT \"order\" FROM profile_rule_mapping WHERE id = '10_4_custom'")),
                 (QStringList{"a5"}));

        raw.exec(QStringLiteral("UPDATE rules SET value = 'DOMAIN,x.org,DIRECT' WHERE id = 9"));
        // The same Database object is used again: a failed opening does not stick, and the
        // repaired file upgrades without a restart.
        QCOMPARE(await(db->profilesDao().query().get()).size(), 2);
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
    }

    // The second step fails after the first committed: the file stays at version 2.
    void failedSecondStepKeepsTheFirst() {
        DbFolder folder;
        RawDb raw(folder.path());
        raw.exec(sqlFixture(QStringLiteral("schema_v1.sql")));
        // The second step alters profiles and fails without it, while the first step gets by
        // without that table.
        raw.exec(QStringLiteral("ALTER TABLE profiles RENAME TO profiles_saved"));
        auto db = folder.open();
        // The query reads scripts, which exists, so the missing table can only be reported by the
        // upgrade.
        QVERIFY(awaitError(db->scriptsDao().query().get()).contains(QStringLiteral("no such table")));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("2"));
        QVERIFY(columnsOf(raw, QStringLiteral("rules")).contains(QStringLiteral("rule_action|TEXT|1|''|0")));

        raw.exec(QStringLiteral("ALTER TABLE profiles_saved RENAME TO profiles"));
        // The retry has only the step from version 2 left to do, as the first one is already
        // committed.
        QCOMPARE(await(db->scriptsDao().query().get()).size(), 1);
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
    }

    // A file from a later version is neither read nor changed: each query fails with the reason
    // and the version number stays at 4.
    void newerFileIsRefused() {
        DbFolder folder;
        RawDb raw(folder.path());
        raw.exec(QStringLiteral("CREATE TABLE profiles (id INTEGER PRIMARY KEY); PRAGMA user_version = 4;"));
        auto db = folder.open();
        QVERIFY(awaitError(db->profilesDao().query().get()).contains(QStringLiteral("version 4 is newer than 3")));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")), QStringLiteral("4"));
    }
};

// Creates a QCoreApplication without a display, which the nested event loops of await need. The
// .moc include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DatabaseSchemaTest)
#include "database_schema_test.moc"
