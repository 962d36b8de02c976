/*
 * Generates SQL text from table descriptions and runs grouped writes on the database worker. Table
 * definitions supply create, column list and upsert statements; filters pair a condition with the
 * values for its question marks. A batch runs its steps in order inside one transaction, and the
 * database class hands it to the worker thread.
 */
#include "database/sql_layer.h"

#include "common/json.h"

namespace {
// Quoting lets a reserved word such as order serve as a column name. The name goes in unchanged,
// so it must not contain a double quote.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QString jsonIntegers(const QList<qint64> &values) {
    Json array = Json::array();
    for (const qint64 value : values)
        array.push_back(value);
    return QString::fromStdString(array.dump());
}
} // namespace

TableDef::TableDef(QString name, QList<ColumnDef> columns, QString primaryKey)
    : _name(std::move(name)), _columns(std::move(columns)), _primaryKey(std::move(primaryKey)) {
    QStringList names;
    // Reads the member, because the parameter has already been moved from.
    for (const ColumnDef &column : std::as_const(_columns))
        names << quoted(column.name);
    _quotedColumns = names.join(QStringLiteral(", "));
}

int TableDef::columnIndex(const QString &column) const {
    for (int i = 0; i < _columns.size(); ++i)
        if (_columns.at(i).name == column)
            return i;
    return -1;
}

QString TableDef::createStatement() const {
    QStringList definitions;
    for (const ColumnDef &column : _columns) {
        QString definition = quoted(column.name) + QLatin1Char(' ') + column.type
            + (column.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        // Defaults and constraints are inserted as raw SQL, so a text default must bring its own
        // quotes. An existing table is left as it is, whatever its columns.
        if (!column.defaultValue.isEmpty())
            definition += QStringLiteral(" DEFAULT ") + column.defaultValue;
        if (!column.constraint.isEmpty())
            definition += QLatin1Char(' ') + column.constraint;
        definitions << definition;
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(_name) + QStringLiteral(" (")
        + definitions.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (") + quoted(_primaryKey)
        + QStringLiteral("))");
}

QString TableDef::columnList(const QString &alias) const {
    if (alias.isEmpty())
        return _quotedColumns;
    QStringList names;
    for (const ColumnDef &column : _columns)
        names << quoted(alias) + QLatin1Char('.') + quoted(column.name);
    return names.join(QStringLiteral(", "));
}

// Bit i of the mask selects column i, which limits a table to 64 columns, and at least one bit
// must be set. For columns id, a, b with key id, mask 3 inserts id and a and on conflict updates
// a. Values must be bound in column order.
QString TableDef::upsertSql(quint64 mask) const {
    // The lock covers lookup and insertion in the cache, and the text is returned by value, so no
    // caller holds a reference into it.
    std::lock_guard lock(_mutex);
    if (const auto it = _upserts.constFind(mask); it != _upserts.constEnd())
        return *it;
    QStringList names;
    QStringList marks;
    QStringList updates;
    for (int i = 0; i < _columns.size(); ++i) {
        if (!(mask & (quint64(1) << i)))
            continue;
        const QString name = quoted(_columns.at(i).name);
        names << name;
        marks << QStringLiteral("?");
        if (_columns.at(i).name != _primaryKey)
            updates << name + QStringLiteral(" = excluded.") + name;
    }
    QString sql = QStringLiteral("INSERT INTO ") + quoted(_name) + QStringLiteral(" (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(") ON CONFLICT(")
        + quoted(_primaryKey) + QStringLiteral(") DO ");
    // With the key as the only selected column there is nothing to update, and an existing row is
    // kept.
    sql += updates.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + updates.join(QStringLiteral(", "));
    _upserts.insert(mask, sql);
    return sql;
}

SqlFilter SqlFilter::equals(const QString &column, SqlValue value) {
    // In SQL, a comparison with = NULL is never true, so null needs its own form, which takes no
    // bound value.
    if (std::holds_alternative<std::nullptr_t>(value))
        return {quoted(column) + QStringLiteral(" IS NULL"), {}};
    return {quoted(column) + QStringLiteral(" = ?"), {std::move(value)}};
}

SqlFilter SqlFilter::inIntegers(const QString &column, const QList<qint64> &values) {
    // The whole list travels as one JSON value, such as [3,5], so the statement text stays the
    // same for every list length and can be reused from the cache. An empty list matches no row.
    return {quoted(column) + QStringLiteral(" IN (SELECT value FROM json_each(?))"), {jsonIntegers(values)}};
}

SqlFilter SqlFilter::notInIntegers(const QString &column, const QList<qint64> &values) {
    // An empty list matches every row. With a non-empty list, a row whose column is NULL is not
    // matched.
    return {quoted(column) + QStringLiteral(" NOT IN (SELECT value FROM json_each(?))"), {jsonIntegers(values)}};
}

SqlResult Batch::runOn(SqlConnection &connection) const {
    return connection.transaction([&] {
        SqlResult last;
        // A step that throws undoes the whole batch. The result is that of the last step alone, or
        // zeros for an empty batch.
        for (const Entry &entry : _steps)
            last = entry.step ? entry.step(connection) : connection.execute(entry.statement.sql, entry.statement.binds);
        return last;
    });
}

QCoro::Task<SqlResult> SqlDatabase::runBatch(Batch batch) {
    // The task is returned without being awaited here, so the parameter is gone before the worker
    // may run. The shared pointer held by the lambda keeps the batch alive.
    auto shared = std::make_shared<const Batch>(std::move(batch));
    return _worker->run<SqlResult>([shared](SqlConnection &connection) { return shared->runOn(connection); });
}

QCoro::Task<void> SqlDatabase::runBatchVoid(Batch batch) {
    auto shared = std::make_shared<const Batch>(std::move(batch));
    return _worker->run<void>([shared](SqlConnection &connection) { shared->runOn(connection); });
}

Query<std::optional<qint64>> TableInfoExt::countQuery(SqlDatabase &database, QSet<QString> tables, SqlStatement from) {
    // The given SQL is whatever follows FROM, conditions included, with its own bound values. The
    // lambda keeps a copy of the statement for later runs.
    SqlStatement statement{QStringLiteral("SELECT COUNT(*) FROM ") + from.sql, from.binds};
    return database.query<std::optional<qint64>>(
        std::move(tables), [statement](SqlConnection &connection) -> std::optional<qint64> {
            std::optional<qint64> out;
            connection.select(statement.sql, statement.binds, [&](const SqlRow &row) { out = row.optInteger(0); });
            return out;
        });
}
