#pragma once

// A small typed layer over the SQL worker: table definitions with their columns, value sets
// ("companions") that hold a value or nothing per column and become upserts, queries that are read
// once or watched, and batches that run as one transaction. Every value is bound; SQL text is only
// ever assembled from the application's own table and column names.

#include "database/sql_connection.h"
#include "database/sql_worker.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

struct ColumnDef {
    QString name;           // "auto_update"
    QString type;           // "INTEGER" or "TEXT"
    bool nullable = false;
    QString defaultValue;   // the literal after DEFAULT, empty for none
    QString constraint;     // written after the type, NULL/NOT NULL and default; empty for none
};

// A table of the schema: its name, columns in declaration order and primary key column.
class TableDef {
public:
    TableDef(QString name, QList<ColumnDef> columns, QString primaryKey);

    const QString &name() const { return _name; }
    const QList<ColumnDef> &columns() const { return _columns; }
    const QString &primaryKey() const { return _primaryKey; }
    int columnIndex(const QString &column) const;

    // CREATE TABLE IF NOT EXISTS "name" ("col" TYPE NOT NULL ..., PRIMARY KEY ("pk"))
    QString createStatement() const;
    // "t"."id", "t"."label", ... in column order (without a prefix when `alias` is empty).
    QString columnList(const QString &alias = {}) const;
    // INSERT of the columns in `mask` (bit i = column i) that updates them on a primary-key
    // conflict; the text is made once per mask.
    QString upsertSql(quint64 mask) const;

private:
    QString _name;
    QList<ColumnDef> _columns;
    QString _primaryKey;
    QString _quotedColumns;
    mutable std::mutex _mutex;
    mutable QHash<quint64, QString> _upserts;
};

struct SqlStatement {
    QString sql;
    QList<SqlValue> binds;
};

// A WHERE condition with its bound values.
struct SqlFilter {
    QString sql;
    QList<SqlValue> binds;

    static SqlFilter equals(const QString &column, SqlValue value);
    // column IN / NOT IN the given integers; one bound JSON array, so any count fits.
    static SqlFilter inIntegers(const QString &column, const QList<qint64> &values);
    static SqlFilter notInIntegers(const QString &column, const QList<qint64> &values);
    static SqlFilter all() { return {QStringLiteral("1"), {}}; }
};

// A value set for one row of `Table`: per column a value, or absent.
template <typename Table>
class Companion {
public:
    using Column = typename Table::Column;

    Companion &set(Column column, SqlValue value) {
        _values[column] = std::move(value);
        _mask |= quint64(1) << column;
        return *this;
    }
    Companion &unset(Column column) {
        _values[column] = nullptr;
        _mask &= ~(quint64(1) << column);
        return *this;
    }
    bool has(Column column) const { return _mask & (quint64(1) << column); }
    const SqlValue &value(Column column) const { return _values[column]; }
    quint64 mask() const { return _mask; }

    // The upsert of the present columns.
    SqlStatement upsert() const {
        SqlStatement statement{Table::def().upsertSql(_mask), {}};
        statement.binds.reserve(Table::columnCount);
        for (int i = 0; i < Table::columnCount; ++i)
            if (_mask & (quint64(1) << i))
                statement.binds.append(_values[i]);
        return statement;
    }

    friend bool operator==(const Companion &a, const Companion &b) {
        return a._mask == b._mask && a._values == b._values;
    }

private:
    std::array<SqlValue, Table::columnCount> _values{};
    quint64 _mask = 0;
};

// Statements that run together in one transaction: all of them or none.
class Batch {
public:
    using Step = std::function<SqlResult(SqlConnection &)>;

    void add(SqlStatement statement) { _steps.push_back(Entry{std::move(statement), {}}); }
    void add(QString sql, QList<SqlValue> binds = {}) { add(SqlStatement{std::move(sql), std::move(binds)}); }
    // A step that needs the connection itself (reads something first, rewrites JSON, ...).
    void addStep(Step step) { _steps.push_back(Entry{{}, std::move(step)}); }
    template <typename Table>
    void upsert(const Companion<Table> &companion) { add(companion.upsert()); }
    void reserve(std::size_t count) { _steps.reserve(_steps.size() + count); }

    bool isEmpty() const { return _steps.empty(); }
    std::size_t size() const { return _steps.size(); }

    // Runs every step in one transaction (or in the one already open); answers the last step's result.
    SqlResult runOn(SqlConnection &connection) const;

private:
    struct Entry {
        SqlStatement statement;
        Step step;
    };
    std::vector<Entry> _steps;
};

// A read that runs on the worker: read once with get(), or watched: the result is delivered at once
// and again after every committed write to a table the query reads, until the subscription ends.
template <typename R>
class Query {
public:
    using Reader = std::function<R(SqlConnection &)>;

    Query(std::shared_ptr<SqlWorker> worker, QSet<QString> tables, Reader reader)
        : _worker(std::move(worker)), _tables(std::move(tables)), _reader(std::move(reader)) {}

    QCoro::Task<R> get() const { return _worker->run<R>(_reader); }

    WatchSubscription watch(std::function<void(const R &)> onData,
                            std::function<void(std::exception_ptr)> onError = {}) const {
        auto alive = std::make_shared<std::atomic_bool>(true);
        auto data = std::make_shared<std::function<void(const R &)>>(std::move(onData));
        auto error = std::make_shared<std::function<void(std::exception_ptr)>>(std::move(onError));
        SqlWorker *worker = _worker.get();
        const Reader reader = _reader;
        const quint64 id = worker->addWatch(
            _tables,
            [worker, reader, data, alive](SqlConnection &connection) {
                if (!alive->load())
                    return;
                auto value = std::make_shared<R>(reader(connection));
                worker->postHome([data, value, alive] {
                    if (alive->load())
                        (*data)(*value);
                });
            },
            [worker, error, alive](std::exception_ptr failure) {
                worker->postHome([error, failure, alive] {
                    if (alive->load() && *error)
                        (*error)(failure);
                });
            });
        return WatchSubscription(_worker, id, alive);
    }

    // The same rows turned into another result.
    template <typename F>
    auto map(F &&convert) const -> Query<std::invoke_result_t<F, R>> {
        using Out = std::invoke_result_t<F, R>;
        return Query<Out>(_worker, _tables,
                          [reader = _reader, convert = std::forward<F>(convert)](SqlConnection &connection) {
                              return convert(reader(connection));
                          });
    }

    const QSet<QString> &tables() const { return _tables; }

private:
    std::shared_ptr<SqlWorker> _worker;
    QSet<QString> _tables;
    Reader _reader;
};

// Reads every row of a SELECT into a list, one element per row.
template <typename T>
std::function<QList<T>(SqlConnection &)> listReader(SqlStatement statement, std::function<T(const SqlRow &)> convert) {
    return [statement = std::move(statement), convert = std::move(convert)](SqlConnection &connection) {
        QList<T> out;
        connection.select(statement.sql, statement.binds, [&](const SqlRow &row) { out.append(convert(row)); });
        return out;
    };
}

// Reads the rows of a SELECT that convert to a value; a row that gives absent is left out (its
// converter reports why).
template <typename T>
std::function<QList<T>(SqlConnection &)> tolerantListReader(SqlStatement statement,
                                                            std::function<std::optional<T>(const SqlRow &)> convert) {
    return [statement = std::move(statement), convert = std::move(convert)](SqlConnection &connection) {
        QList<T> out;
        connection.select(statement.sql, statement.binds, [&](const SqlRow &row) {
            if (std::optional<T> value = convert(row))
                out.append(std::move(*value));
        });
        return out;
    };
}

// Reads the first row of a SELECT, or absent.
template <typename T>
std::function<std::optional<T>(SqlConnection &)> singleReader(SqlStatement statement,
                                                              std::function<T(const SqlRow &)> convert) {
    return [statement = std::move(statement), convert = std::move(convert)](SqlConnection &connection) {
        std::optional<T> out;
        connection.select(statement.sql, statement.binds, [&](const SqlRow &row) {
            if (!out)
                out = convert(row);
        });
        return out;
    };
}

// Coroutine rule of this layer: GCC 12 may destroy the temporaries of a co_await expression twice,
// so the operations below are plain functions that hand back the worker's task.

// The owner of the worker: runs work, batches and queries against one database file.
class SqlDatabase {
public:
    SqlDatabase(SqlWorker::PathResolver path, SqlWorker::Opener opener, SqlWorker::Preparer prepare = {})
        : _worker(std::make_shared<SqlWorker>(std::move(path), std::move(opener), std::move(prepare))) {}
    virtual ~SqlDatabase() = default;

    template <typename T>
    QCoro::Task<T> run(std::function<T(SqlConnection &)> work) {
        return _worker->run<T>(std::move(work));
    }
    // Runs the batch as one transaction; answers the last step's result.
    QCoro::Task<SqlResult> runBatch(Batch batch);
    // Runs the batch as one transaction and answers what `pick` takes from the last step's result.
    template <typename T>
    QCoro::Task<T> runBatch(Batch batch, std::function<T(const SqlResult &)> pick) {
        auto shared = std::make_shared<const Batch>(std::move(batch));
        return _worker->run<T>([shared, pick = std::move(pick)](SqlConnection &connection) {
            return pick(shared->runOn(connection));
        });
    }
    QCoro::Task<void> runBatchVoid(Batch batch);
    // Runs work inside one transaction on the worker.
    template <typename T>
    QCoro::Task<T> transaction(std::function<T(SqlConnection &)> work) {
        return _worker->run<T>([work = std::move(work)](SqlConnection &connection) {
            return connection.transaction([&] { return work(connection); });
        });
    }

    template <typename R>
    Query<R> query(QSet<QString> tables, typename Query<R>::Reader reader) const {
        return Query<R>(_worker, std::move(tables), std::move(reader));
    }

    const std::shared_ptr<SqlWorker> &worker() const { return _worker; }

private:
    std::shared_ptr<SqlWorker> _worker;
};

// Operations on any table definition.
namespace TableInfoExt {

// The row id and the change count of a statement's result.
inline qint64 rowidOf(const SqlResult &result) { return result.lastInsertRowid; }
inline qint64 changesOf(const SqlResult &result) { return result.changes; }

// Upsert of one row; answers the row id SQLite reports.
template <typename Table>
QCoro::Task<qint64> put(SqlDatabase &database, const Companion<Table> &companion) {
    Batch batch;
    batch.upsert(companion);
    return database.runBatch<qint64>(std::move(batch), &rowidOf);
}

// DELETE of the rows matching the filter; answers the number of deleted rows.
template <typename Table>
SqlStatement removeStatement(const SqlFilter &filter) {
    return SqlStatement{QStringLiteral("DELETE FROM \"") + Table::def().name() + QStringLiteral("\" WHERE ") + filter.sql,
                        filter.binds};
}

template <typename Table>
QCoro::Task<qint64> remove(SqlDatabase &database, const SqlFilter &filter) {
    Batch batch;
    batch.add(removeStatement<Table>(filter));
    return database.runBatch<qint64>(std::move(batch), &changesOf);
}

// preDelete: the delete of the matching rows first, then the upserts; otherwise the upserts first.
template <typename Table>
void setAll(Batch &batch, const QList<Companion<Table>> &companions, const SqlFilter &filter, bool preDelete = false) {
    batch.reserve(static_cast<std::size_t>(companions.size()) + 1);
    if (preDelete)
        batch.add(removeStatement<Table>(filter));
    for (const auto &companion : companions)
        batch.upsert(companion);
    if (!preDelete)
        batch.add(removeStatement<Table>(filter));
}

// COUNT(*) over the rows of `from` (a FROM clause with joins and WHERE), as a nullable integer.
Query<std::optional<qint64>> countQuery(SqlDatabase &database, QSet<QString> tables, SqlStatement from);

template <typename Table>
Query<std::optional<qint64>> count(SqlDatabase &database) {
    return countQuery(database, {Table::def().name()},
                      SqlStatement{QStringLiteral("\"") + Table::def().name() + QStringLiteral("\""), {}});
}

} // namespace TableInfoExt
