#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

// One value bound to or read from SQLite: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;

inline SqlValue sqlNull() { return SqlValue(nullptr); }
inline SqlValue sqlInt(qint64 v) { return SqlValue(v); }
inline SqlValue sqlBool(bool v) { return SqlValue(static_cast<qint64>(v ? 1 : 0)); }
inline SqlValue sqlText(const QString &v) { return SqlValue(v); }
template <typename T>
SqlValue sqlOpt(const std::optional<T> &v, SqlValue (*convert)(T)) {
    return v ? convert(*v) : sqlNull();
}
QString sqlValueText(const SqlValue &value); // for messages and tests

// A failed SQLite call: the extended result code and SQLite's message.
// Text form: "DatabaseException(<code>): <message>".
class DatabaseException : public AppException {
public:
    DatabaseException(int code, QString message) : AppException(std::move(message)), _code(code) {}
    int code() const { return _code; }
    // The primary result code (SQLITE_CONSTRAINT for every constraint violation, ...).
    int primaryCode() const { return _code & 0xff; }
    QString toString() const override;
    QString typeName() const override { return QStringLiteral("DatabaseException"); }

private:
    int _code;
};

// The current row of a running statement; valid only inside the row callback.
class SqlRow {
public:
    explicit SqlRow(sqlite3_stmt *stmt) : _stmt(stmt) {}
    int columnCount() const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<qint64> optInteger(int column) const;
    std::optional<QString> optText(int column) const;
    SqlValue value(int column) const;

private:
    sqlite3_stmt *_stmt;
};

// The outcome of one executed statement.
struct SqlResult {
    qint64 changes = 0;
    qint64 lastInsertRowid = 0;
};

// One SQLite connection, used only on the database worker thread. Statements are prepared once and
// kept by their text; every value is bound, never spliced into the text. Tracks the tables that
// committed transactions changed, so watched queries can be re-run.
class SqlConnection {
public:
    explicit SqlConnection(const QString &path);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // Runs one statement with its bound values; rows it returns are dropped.
    SqlResult execute(const QString &sql, const QList<SqlValue> &binds = {});
    // Runs one statement and hands every returned row to onRow.
    void select(const QString &sql, const QList<SqlValue> &binds, const std::function<void(const SqlRow &)> &onRow);
    // Runs a script of several statements without bound values (fixtures, pragmas).
    void executeScript(const QString &sql);

    // Runs fn inside a transaction, or inside the one already open. A failure rolls the outermost
    // transaction back and is rethrown.
    template <typename F>
    auto transaction(F &&fn) -> decltype(fn()) {
        if (inTransaction())
            return fn();
        execute(QStringLiteral("BEGIN"));
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto result = fn();
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int version);

    // The tables changed by transactions committed since the last call, with the tables that
    // cascading deletes reach from them.
    QSet<QString> takeCommittedTables();

    // Declares that deleting from `parent` may delete rows of `child` (ON DELETE CASCADE).
    void addCascade(const QString &parent, const QString &child);

    sqlite3 *handle() const { return _db; }
    QString path() const { return _path; }

private:
    sqlite3_stmt *prepared(const QString &sql);
    void bindAll(sqlite3_stmt *stmt, const QList<SqlValue> &binds);
    [[noreturn]] void fail(int code, const QString &context);
    void rollbackQuietly();

    static void onUpdate(void *self, int op, const char *database, const char *table, long long rowid);
    static int onCommit(void *self);
    static void onRollback(void *self);

    QString _path;
    sqlite3 *_db = nullptr;
    QHash<QString, sqlite3_stmt *> _statements;
    QSet<QByteArray> _pendingTables;
    QSet<QString> _committedTables;
    QHash<QString, QStringList> _cascades;
    const char *_lastTable = nullptr;
};
