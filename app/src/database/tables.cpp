/*
 * Defines the tables, indexes and upgrade path of the SQLite database. Each def() describes one
 * table, and those definitions serve both to create a new file and to build the upserts used while
 * upgrading an old one. open() drives the rest: it reads the stored user version, then either
 * creates everything at once or runs the upgrade steps in ascending order. A creation or upgrade
 * step stores its new version inside its own transaction, so schema and version change together.
 * Foreign keys are switched on only after that work is done.
 */
#include "database/tables.h"

#include "common/indexing.h"
#include "models/rule.h"

namespace {

ColumnDef integer(const char *name, bool nullable, QString constraint = {}) {
    return ColumnDef{QLatin1String(name), QStringLiteral("INTEGER"), nullable, {}, std::move(constraint)};
}
ColumnDef text(const char *name, bool nullable, QString constraint = {}) {
    return ColumnDef{QLatin1String(name), QStringLiteral("TEXT"), nullable, {}, std::move(constraint)};
}
// Stored as INTEGER with a CHECK that limits it to 0 and 1: boolean("lazy", true) yields CHECK
// ("lazy" IN (0, 1)). A nullable column still accepts NULL, because SQLite fails a CHECK only when
// it evaluates to false.
ColumnDef boolean(const char *name, bool nullable, QString defaultValue = {}) {
    return ColumnDef{QLatin1String(name), QStringLiteral("INTEGER"), nullable, std::move(defaultValue),
                     QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(QLatin1String(name))};
}

// These clauses take effect only on a connection where foreign_keys is on, which open() takes care
// of. A new use of either one also needs a matching addCascade pair in open().
const QString cascadeToProfiles = QStringLiteral("REFERENCES profiles (id) ON DELETE CASCADE");
const QString cascadeToRules = QStringLiteral("REFERENCES rules (id) ON DELETE CASCADE");

} // namespace

// Built once, on the first call, and shared by reference afterwards. As in the other definitions,
// a column's position is its bit in the upsert mask and its place among the bound values, so the
// list has to stay in step with the table's Column values; moving an entry on one side only would
// write values into the wrong columns.
const TableDef &ProfilesTable::def() {
    static const TableDef table(QStringLiteral("profiles"),
                                {integer("id", false), text("label", false), text("current_group_name", true),
                                 text("url", false), integer("last_update_date", true), text("overwrite_type", false),
                                 integer("script_id", true), text("match_target", true),
                                 integer("auto_update_duration_millis", false), text("subscription_info", true),
                                 boolean("auto_update", false), text("selected_map", false), text("unfold_set", false),
                                 integer("order", true)},
                                QStringLiteral("id"));
    return table;
}

const TableDef &ScriptsTable::def() {
    static const TableDef table(QStringLiteral("scripts"),
                                {integer("id", false), text("label", false), integer("last_update_time", false)},
                                QStringLiteral("id"));
    return table;
}

const TableDef &Rules::def() {
    static const TableDef table(QStringLiteral("rules"),
                                {integer("id", false), text("rule_action", false), text("content", true),
                                 text("rule_target", true), text("rule_provider", true), text("sub_rule", true),
                                 boolean("no_resolve", false, QStringLiteral("0")),
                                 boolean("src", false, QStringLiteral("0"))},
                                QStringLiteral("id"));
    return table;
}

// The primary key is text composed by linkKey() from the row's profile, rule and scene, so storing
// the same combination again updates the existing row instead of adding a second one.
const TableDef &ProfileRuleLinks::def() {
    static const TableDef table(QStringLiteral("profile_rule_mapping"),
                                {text("id", false), integer("profile_id", true, cascadeToProfiles),
                                 integer("rule_id", false, cascadeToRules), text("scene", true), text("order", true)},
                                QStringLiteral("id"));
    return table;
}

const TableDef &ProxyGroupsTable::def() {
    static const TableDef table(
        QStringLiteral("proxy_groups"),
        {integer("id", false), integer("profile_id", true, cascadeToProfiles), text("name", false), text("type", false),
         text("proxies", true), text("use", true), text("url", true), integer("interval", true),
         integer("timeout", true), integer("max_failed_times", true), boolean("lazy", true),
         boolean("disable_u_d_p", true), text("filter", true), text("exclude_filter", true),
         text("exclude_type", true), text("expected_status", true), boolean("include_all", true),
         boolean("include_all_proxies", true), boolean("include_all_providers", true), boolean("hidden", true),
         text("icon", true), text("order", true)},
        QStringLiteral("id"));
    return table;
}

const TableDef &IconRecords::def() {
    static const TableDef table(QStringLiteral("icon_records"),
                                {text("url", false), integer("last_accessed", false)}, QStringLiteral("url"));
    return table;
}

// Referenced tables come before the ones that refer to them: profiles and rules precede
// profile_rule_mapping and proxy_groups.
QList<const TableDef *> DatabaseSchema::tables() {
    return {&ProfilesTable::def(), &ScriptsTable::def(), &Rules::def(),
            &ProfileRuleLinks::def(), &ProxyGroupsTable::def(), &IconRecords::def()};
}

// The position matters: migrateRulesTable() takes entry 0 as the index on rules. The statements
// have no IF NOT EXISTS, so running one again on a database that already has the index fails.
const QStringList &DatabaseSchema::indexStatements() {
    static const QStringList statements{
        QStringLiteral("CREATE INDEX idx_rule_target ON rules (rule_target)"),
        QStringLiteral("CREATE INDEX idx_profile_scene_order ON profile_rule_mapping (profile_id, scene, \"order\")"),
        QStringLiteral("CREATE INDEX idx_profile_name_order ON proxy_groups (profile_id, name, \"order\")"),
        QStringLiteral("CREATE INDEX last_accessed_url ON icon_records (last_accessed, url)"),
    };
    return statements;
}

// Absent parts are left out together with their separator: profile 3, rule 7 and scene "a" give
// "3_7_a", while rule 7 alone gives "7".
QString DatabaseSchema::linkKey(std::optional<qint64> profileId, qint64 ruleId, const std::optional<QString> &scene) {
    QStringList parts;
    if (profileId)
        parts << QString::number(*profileId);
    parts << QString::number(ruleId);
    if (scene)
        parts << *scene;
    return parts.join(QLatin1Char('_'));
}

void DatabaseSchema::createAll(SqlConnection &connection) {
    for (const TableDef *table : tables())
        connection.execute(table->createStatement());
    for (const QString &statement : indexStatements())
        connection.execute(statement);
}

// Gives every link a new order key and a key in the linkKey() form. Rows are numbered in one run
// across all scenes; within a scene the row with the highest old order comes first and takes the
// earliest key of that group.
void DatabaseSchema::resetOrders(SqlConnection &connection) {
    struct OldLink {
        QString id;
        std::optional<qint64> profileId;
        qint64 ruleId;
        std::optional<QString> scene;
    };
    QList<OldLink> links;
    // The rows are collected before anything is written, so the upserts and deletes below can't
    // disturb the running SELECT.
    connection.select(
        QStringLiteral("SELECT id, profile_id, rule_id, scene FROM profile_rule_mapping "
                       "ORDER BY scene ASC, \"order\" DESC, id DESC"),
        {}, [&](const SqlRow &row) { links.append({row.text(0), row.optInteger(1), row.integer(2), row.optText(3)}); });
    if (links.isEmpty())
        return;
    const QStringList keys = indexing().generateNKeysBetween(static_cast<int>(links.size()));
    const TableDef &table = ProfileRuleLinks::def();
    // A mask with every column bit set; for the five columns of this table it is 31. The values
    // bound below must therefore follow the declaration order: id, profile_id, rule_id, scene,
    // order.
    const QString upsert = table.upsertSql((quint64(1) << ProfileRuleLinks::columnCount) - 1);
    for (qsizetype i = 0; i < links.size(); ++i) {
        const OldLink &link = links.at(i);
        const QString id = linkKey(link.profileId, link.ruleId, link.scene);
        connection.execute(upsert, {id, link.profileId ? SqlValue(*link.profileId) : sqlNull(), link.ruleId,
                                    link.scene ? SqlValue(*link.scene) : sqlNull(), keys.at(i)});
        // A row stored under an older form of its key would otherwise stay behind as a duplicate.
        if (id != link.id)
            connection.execute(QStringLiteral("DELETE FROM profile_rule_mapping WHERE id = ?"), {link.id});
    }
}

namespace {

// Splits the single text column "value" into separate columns. It relies on the caller's
// transaction: a failure halfway must undo the added columns, or the next attempt would find
// rule_action and skip the rows not yet converted.
void migrateRulesTable(SqlConnection &connection) {
    QStringList names;
    connection.select(QStringLiteral("PRAGMA table_info(rules)"), {},
                      [&](const SqlRow &row) { names << row.text(1); });
    if (names.isEmpty()) {
        connection.execute(Rules::def().createStatement());
        return;
    }
    if (names.contains(QStringLiteral("rule_action")))
        return;
    // SQLite adds a NOT NULL column to an existing table only with a non-null default, hence the
    // defaults here; the UPDATE below then replaces them row by row.
    for (const char *statement : {"ALTER TABLE rules ADD COLUMN rule_action TEXT NOT NULL DEFAULT ''",
                                  "ALTER TABLE rules ADD COLUMN content TEXT",
                                  "ALTER TABLE rules ADD COLUMN rule_target TEXT",
                                  "ALTER TABLE rules ADD COLUMN rule_provider TEXT",
                                  "ALTER TABLE rules ADD COLUMN sub_rule TEXT",
                                  "ALTER TABLE rules ADD COLUMN no_resolve INTEGER NOT NULL DEFAULT 0",
                                  "ALTER TABLE rules ADD COLUMN src INTEGER NOT NULL DEFAULT 0"})
        connection.execute(QLatin1String(statement));

    QList<std::pair<qint64, std::optional<QString>>> rows;
    connection.select(QStringLiteral("SELECT id, value FROM rules"), {},
                      [&](const SqlRow &row) { rows.append({row.integer(0), row.optText(1)}); });
    const QString update = QStringLiteral(
        "UPDATE rules SET rule_action = ?, content = ?, rule_target = ?, rule_provider = ?, sub_rule = ?, "
        "no_resolve = ?, src = ? WHERE id = ?");
    const auto optional = [](const std::optional<QString> &v) { return v ? SqlValue(*v) : sqlNull(); };
    for (const auto &[id, value] : rows) {
        // A NULL can't be parsed into a rule, so the exception abandons the whole upgrade rather
        // than dropping the row.
        if (!value)
            throw DatabaseException(19 /* SQLITE_CONSTRAINT */,
                                    QStringLiteral("rule %1 has no value to migrate").arg(id));
        const Rule rule = Rule::parse(*value, id);
        connection.execute(update, {enumName(rule.ruleAction), optional(rule.content), optional(rule.ruleTarget),
                                    optional(rule.ruleProvider), optional(rule.subRule), sqlBool(rule.noResolve),
                                    sqlBool(rule.src), id});
    }
    // Comes last, since the old column is the only source for the new ones until every row has
    // been converted.
    connection.execute(QStringLiteral("ALTER TABLE rules DROP COLUMN value"));
    connection.execute(DatabaseSchema::indexStatements().at(0));
}

} // namespace

void DatabaseSchema::upgradeToVersion2(SqlConnection &connection) {
    connection.transaction([&] {
        connection.execute(ProxyGroupsTable::def().createStatement());
        connection.execute(IconRecords::def().createStatement());
        resetOrders(connection);
        migrateRulesTable(connection);
        connection.setUserVersion(2);
    });
}

// The column is looked up first because adding an existing one is an error. ALTER TABLE appends it
// at the end, whereas the definition lists it eighth, so upgraded files have a different physical
// order and reads should name their columns instead of relying on SELECT *.
void DatabaseSchema::upgradeToVersion3(SqlConnection &connection) {
    connection.transaction([&] {
        bool present = false;
        connection.select(QStringLiteral("PRAGMA table_info(profiles)"), {},
                          [&](const SqlRow &row) { present = present || row.text(1) == QLatin1String("match_target"); });
        if (!present)
            connection.execute(QStringLiteral("ALTER TABLE profiles ADD COLUMN \"match_target\" TEXT NULL"));
        connection.setUserVersion(3);
    });
}

void DatabaseSchema::open(SqlConnection &connection) {
    const int version = connection.userVersion();
    // A file written under a later schema is refused before anything in it is touched.
    if (version > schemaVersion)
        throw DatabaseException(1 /* SQLITE_ERROR */,
                                QStringLiteral("database schema version %1 is newer than %2").arg(version).arg(schemaVersion));
    if (version == 0) {
        connection.transaction([&] {
            createAll(connection);
            connection.setUserVersion(schemaVersion);
        });
    } else {
        // Separate checks rather than alternatives: version 1 passes through both steps, version 2
        // only through the second. A further schema version needs its own step after these.
        if (version < 2)
            upgradeToVersion2(connection);
        if (version < 3)
            upgradeToVersion3(connection);
    }
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    connection.addCascade(ProfilesTable::def().name(), ProxyGroupsTable::def().name());
    connection.addCascade(ProfilesTable::def().name(), ProfileRuleLinks::def().name());
    connection.addCascade(Rules::def().name(), ProfileRuleLinks::def().name());
}
