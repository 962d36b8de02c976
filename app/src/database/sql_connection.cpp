/*
 * Runs SQL on one SQLite handle, turning rows into Qt values and failures into exceptions.
 * Statement text goes through a cache of compiled statements, then binding, stepping and a reset
 * on the way out. SQLite's hooks follow the writes: touched table names gather while a transaction
 * is open, move to a committed set when it commits and are dropped when it rolls back. Collecting
 * that set empties it and adds the tables reachable by declared cascades.
 */
#include "database/sql_connection.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

QString sqlValueText(const SqlValue &value) {
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<T, qint64>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, double>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else
                return QStringLiteral("<blob %1 bytes>").arg(v.size());
        },
        value);
}

QString DatabaseException::toString() const {
    return QStringLiteral("DatabaseException(%1): %2").arg(_code).arg(_message);
}

int SqlRow::columnCount() const { return sqlite3_column_count(_stmt); }
bool SqlRow::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
qint64 SqlRow::integer(int column) const { return sqlite3_column_int64(_stmt, column); }
double SqlRow::real(int column) const { return sqlite3_column_double(_stmt, column); }

QString SqlRow::text(int column) const {
    // The text call must come before the byte count, which then measures the UTF-16 form: "abc" is
    // 6 bytes, so 3 units. Passing the length keeps embedded zero characters.
    const auto *data = static_cast<const char16_t *>(sqlite3_column_text16(_stmt, column));
    if (!data)
        return {};
    const int bytes = sqlite3_column_bytes16(_stmt, column);
    return QString::fromUtf16(data, bytes / 2);
}

// SQLite reads NULL as the integer 0, so the type is tested first to tell an absent value from a
// stored zero.
std::optional<qint64> SqlRow::optInteger(int column) const {
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::optional<QString> SqlRow::optText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

SqlValue SqlRow::value(int column) const {
    switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER:
        return integer(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(_stmt, column));
    }
    default:
        return nullptr;
    }
}

namespace {

// The database holds profile URLs with their tokens: it is created owner-only, and SQLite gives its
// journals the database file's mode. A file (or journal) left open to others is tightened.
void makeOwnerOnly(const QString &path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')))
        return; // in memory or a temporary database
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this succeed just for a file that did not exist, so a valid descriptor means
    // the mode was set at creation and nothing is left to tighten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        const QByteArray file = name + suffix;
        // lstat does not follow links, so a symbolic link fails the regular-file test and is left
        // alone. The mask clears group and other bits and keeps the owner's: 0644 becomes 0600. A
        // missing journal is skipped.
        struct stat info {};
        if (::lstat(file.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) != 0)
            ::chmod(file.constData(), info.st_mode & 0700);
    }
}

} // namespace

SqlConnection::SqlConnection(const QString &path) : _path(path) {
    // Must run before the open call, which would otherwise create the file itself with SQLite's
    // default mode.
    makeOwnerOnly(path);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // The destructor does not run when a constructor throws, so the handle is closed here,
        // after its message has been copied. SQLite can return a failed open with or without a
        // handle.
        sqlite3_close(_db);
        _db = nullptr;
        throw DatabaseException(rc, QStringLiteral("cannot open %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(_db, 1);
    sqlite3_update_hook(_db, &SqlConnection::onUpdate, this);
    sqlite3_commit_hook(_db, &SqlConnection::onCommit, this);
    sqlite3_rollback_hook(_db, &SqlConnection::onRollback, this);
}

SqlConnection::~SqlConnection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt *stmt : std::as_const(_statements))
        sqlite3_finalize(stmt);
    if (_db)
        sqlite3_close(_db);
}

void SqlConnection::fail(int code, const QString &context) {
    QString message = QString::fromUtf8(sqlite3_errmsg(_db));
    if (!context.isEmpty())
        message += QStringLiteral(" (") + context + QLatin1Char(')');
    throw DatabaseException(sqlite3_extended_errcode(_db) ? sqlite3_extended_errcode(_db) : code, message);
}

// The cache key is the exact text, so a value written into the SQL would add an entry per value.
// The returned statement belongs to the cache and must not be finalized by callers.
sqlite3_stmt *SqlConnection::prepared(const QString &sql) {
    if (sqlite3_stmt *stmt = _statements.value(sql))
        return stmt;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(_db, utf8.constData(), static_cast<int>(utf8.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    if (!stmt) // only blanks or a comment
        throw DatabaseException(SQLITE_MISUSE, QStringLiteral("empty statement"));
    _statements.insert(sql, stmt);
    return stmt;
}

void SqlConnection::bindAll(sqlite3_stmt *stmt, const QList<SqlValue> &binds) {
    // SQLite treats an unbound parameter as NULL, so a short list would run with missing values
    // instead of failing. The count is checked before anything is bound.
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != binds.size())
        throw DatabaseException(SQLITE_RANGE, QStringLiteral("statement takes %1 values, %2 given: %3")
                                                  .arg(expected)
                                                  .arg(binds.size())
                                                  .arg(QString::fromUtf8(sqlite3_sql(stmt))));
    for (int i = 0; i < binds.size(); ++i) {
        const SqlValue &value = binds.at(i);
        int rc = SQLITE_OK;
        // Parameters are numbered from 1, list entries from 0. Text length is given in bytes, so
        // "ab" passes 4, and SQLITE_TRANSIENT makes SQLite copy the data so that it need not
        // outlive this call.
        if (const auto *v = std::get_if<qint64>(&value))
            rc = sqlite3_bind_int64(stmt, i + 1, *v);
        else if (const auto *t = std::get_if<QString>(&value))
            rc = sqlite3_bind_text16(stmt, i + 1, t->utf16(), static_cast<int>(t->size() * 2), SQLITE_TRANSIENT);
        else if (std::holds_alternative<std::nullptr_t>(value))
            rc = sqlite3_bind_null(stmt, i + 1);
        else if (const auto *d = std::get_if<double>(&value))
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        else if (const auto *b = std::get_if<QByteArray>(&value))
            rc = sqlite3_bind_blob(stmt, i + 1, b->constData(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            fail(rc, QStringLiteral("binding value %1").arg(i + 1));
    }
}

namespace {
// Resets a cached statement when leaving scope, so it never stays in the middle of a run.
struct ResetGuard {
    sqlite3_stmt *stmt;
    ~ResetGuard() {
        // Reset alone keeps the bound values; clearing them also releases SQLite's copies of text
        // and blobs.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};
} // namespace

SqlResult SqlConnection::execute(const QString &sql, const QList<SqlValue> &binds) {
    sqlite3_stmt *stmt = prepared(sql);
    // Set up before binding, so a failed bind is cleaned up too. When fail() throws, the error
    // text has already been read by the time the guard resets the statement.
    ResetGuard guard{stmt};
    bindAll(stmt, binds);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, {});
    // Both numbers belong to the connection, not to this statement: after a BEGIN they still
    // describe an earlier write. Rows removed by a foreign key cascade are not in the change
    // count.
    return SqlResult{sqlite3_changes64(_db), sqlite3_last_insert_rowid(_db)};
}

void SqlConnection::select(const QString &sql, const QList<SqlValue> &binds,
                           const std::function<void(const SqlRow &)> &onRow) {
    sqlite3_stmt *stmt = prepared(sql);
    ResetGuard guard{stmt};
    bindAll(stmt, binds);
    const SqlRow row(stmt);
    int rc;
    // The callback must not run the same SQL text on this connection, because it would get this
    // very statement from the cache in the middle of its run. An exception from the callback ends
    // the loop and the guard resets the statement.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        onRow(row);
    if (rc != SQLITE_DONE)
        fail(rc, {});
}

void SqlConnection::executeScript(const QString &sql) {
    char *error = nullptr;
    // Execution stops at the first failing statement; earlier ones keep their effect unless the
    // caller opened a transaction around the script.
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw DatabaseException(sqlite3_extended_errcode(_db), message);
    }
}

bool SqlConnection::inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

void SqlConnection::rollbackQuietly() {
    // SQLite ends the transaction by itself after some errors, and a ROLLBACK would then fail. Its
    // result is ignored so that the caller's original exception is the one reported.
    if (inTransaction())
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqlConnection::userVersion() {
    int version = 0;
    select(QStringLiteral("PRAGMA user_version"), {}, [&](const SqlRow &row) { version = static_cast<int>(row.integer(0)); });
    return version;
}

void SqlConnection::setUserVersion(int version) {
    // A pragma takes no bound values; the number is ours, not outside input.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

void SqlConnection::addCascade(const QString &parent, const QString &child) {
    QStringList &children = _cascades[parent];
    if (!children.contains(child))
        children.append(child);
}

QSet<QString> SqlConnection::takeCommittedTables() {
    // Close over the cascades: a change of a parent may have deleted rows of its children.
    QStringList queue(_committedTables.cbegin(), _committedTables.cend());
    // A table is queued only when it is new to the set, so cycles end. With cascades A to B and B
    // to C, a commit that touched A yields A, B and C.
    while (!queue.isEmpty()) {
        const QString table = queue.takeLast();
        for (const QString &child : _cascades.value(table)) {
            if (!_committedTables.contains(child)) {
                _committedTables.insert(child);
                queue.append(child);
            }
        }
    }
    return std::exchange(_committedTables, {});
}

void SqlConnection::onUpdate(void *self, int, const char *, const char *table, long long) {
    auto *connection = static_cast<SqlConnection *>(self);
    // Batches write long runs of rows to one table: skip the set lookup for a repeated name.
    if (connection->_lastTable && std::strcmp(connection->_lastTable, table) == 0)
        return;
    // SQLite's name pointer is good only during the hook, so the set keeps a copy and _lastTable
    // points into that copy. Whoever clears the set must therefore null _lastTable as well.
    const auto it = connection->_pendingTables.insert(QByteArray(table));
    connection->_lastTable = it->constData();
}

int SqlConnection::onCommit(void *self) {
    auto *connection = static_cast<SqlConnection *>(self);
    for (const QByteArray &table : std::as_const(connection->_pendingTables))
        connection->_committedTables.insert(QString::fromUtf8(table));
    connection->_pendingTables.clear();
    connection->_lastTable = nullptr;
    // Zero lets the commit go ahead; any other value would turn it into a rollback.
    return 0;
}

// Names from the abandoned transaction are forgotten, while those of earlier commits stay in
// _committedTables until collected.
void SqlConnection::onRollback(void *self) {
    auto *connection = static_cast<SqlConnection *>(self);
    connection->_pendingTables.clear();
    connection->_lastTable = nullptr;
}
