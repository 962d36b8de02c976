#include "database/database_recovery.h"

#include "common/file_ext.h"
#include "database/profiles_dao.h"
#include "database/sql_connection.h"
#include "database/tables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || code == SQLITE_IOERR_SHORT_READ;
}

// Closes a raw handle when leaving scope.
struct Handle {
    sqlite3 *db = nullptr;
    ~Handle() {
        if (db)
            sqlite3_close_v2(db);
    }
    QString message() const { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString(); }
    int code() const { return db ? sqlite3_extended_errcode(db) : SQLITE_ERROR; }
};

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// The profile files of the folder by id: "<digits>.yaml", regular files only.
QList<std::pair<qint64, QFileInfo>> profileFiles(const QString &dir) {
    static const QRegularExpression name(QStringLiteral("^([0-9]{1,19})\\.yaml$"));
    QList<std::pair<qint64, QFileInfo>> found;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        bool ok = false;
        const qint64 id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok && id > 0 && entry.isFile())
            found.append({id, entry});
    }
    return found;
}

// Whether SQLite reads the file and its quick integrity check passes. Opening read-write lets
// SQLite roll back a journal left by a crash first, as every open does; damage answers false, any
// other failure (no access, locked) is thrown.
bool isSound(const QString &path) {
    Handle handle;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle.db, SQLITE_OPEN_READWRITE, nullptr);
    if (opened != SQLITE_OK) {
        const int code = handle.db ? handle.code() : opened;
        if (isDamage(code))
            return false;
        throw DatabaseException(code, QStringLiteral("cannot open %1: %2").arg(path, handle.message()));
    }
    sqlite3_extended_result_codes(handle.db, 1);
    Statement check;
    if (sqlite3_prepare_v2(handle.db, "PRAGMA quick_check", -1, &check.stmt, nullptr) != SQLITE_OK) {
        if (isDamage(handle.code()))
            return false;
        throw DatabaseException(handle.code(), QStringLiteral("cannot check %1: %2").arg(path, handle.message()));
    }
    bool sound = true;
    int rc;
    while ((rc = sqlite3_step(check.stmt)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(check.stmt, 0));
        if (!text || std::strcmp(text, "ok") != 0)
            sound = false;
    }
    if (rc != SQLITE_DONE) {
        if (isDamage(handle.code()))
            return false;
        throw DatabaseException(handle.code(), QStringLiteral("cannot check %1: %2").arg(path, handle.message()));
    }
    return sound;
}

QString quoted(const QString &name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

SqlValue valueAt(sqlite3_stmt *stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, column)), sqlite3_column_bytes(stmt, column));
    default:
        return nullptr;
    }
}

// Reads the rows of a SELECT until it ends or meets damage; answers whether it reached the end.
bool readRows(sqlite3 *db, const QString &sql, const std::function<void(sqlite3_stmt *)> &onRow,
              std::optional<qint64> bound = std::nullopt) {
    Statement statement;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement.stmt, nullptr) != SQLITE_OK)
        return false;
    if (bound)
        sqlite3_bind_int64(statement.stmt, 1, *bound);
    int rc;
    while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW)
        onRow(statement.stmt);
    return rc == SQLITE_DONE;
}

// Copies what can be read of one table: forwards from the first row until the damage, then
// backwards from the last row down to where the first pass stopped.
void copyTable(sqlite3 *source, SqlConnection &target, const QString &table) {
    QString insert;
    std::optional<qint64> lastForward;
    auto copyRow = [&](sqlite3_stmt *stmt) {
        const int count = sqlite3_column_count(stmt);
        if (insert.isEmpty()) {
            QStringList names, marks;
            for (int i = 1; i < count; ++i) {
                names << quoted(QString::fromUtf8(sqlite3_column_name(stmt, i)));
                marks << QStringLiteral("?");
            }
            insert = QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                         .arg(quoted(table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        }
        QList<SqlValue> values;
        for (int i = 1; i < count; ++i)
            values.append(valueAt(stmt, i));
        try {
            target.execute(insert, values);
        } catch (const DatabaseException &) {
            // A row that breaks its table's rules is part of the damage.
        }
    };
    const QString name = quoted(table);
    const bool whole = readRows(source, QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(name),
                                [&](sqlite3_stmt *stmt) {
                                    lastForward = sqlite3_column_int64(stmt, 0);
                                    copyRow(stmt);
                                });
    if (whole)
        return;
    if (lastForward)
        readRows(source, QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid > ? ORDER BY rowid DESC").arg(name), copyRow,
                 lastForward);
    else
        readRows(source, QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid DESC").arg(name), copyRow);
}

struct SchemaEntry {
    QString type;
    QString name;
    QString sql;
};

// Fills `target` with what `sourcePath` still holds: its tables and rows, then its indexes, with
// its schema version. Rows pointing at a parent that was lost are removed.
void salvage(const QString &sourcePath, SqlConnection &target) {
    Handle source;
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(sourcePath, "/") + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &source.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        return;
    // Without it a file shorter than its header says is refused whole; with it, SQLite reads the
    // pages that are there.
    sqlite3_exec(source.db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    QList<SchemaEntry> schema;
    readRows(source.db, QStringLiteral("SELECT type, name, sql FROM sqlite_schema"), [&](sqlite3_stmt *stmt) {
        const auto text = [stmt](int column) {
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
        };
        if (sqlite3_column_type(stmt, 2) == SQLITE_TEXT && !text(1).startsWith(QLatin1String("sqlite_")))
            schema.append({text(0), text(1), text(2)});
    });
    int version = 0;
    readRows(source.db, QStringLiteral("PRAGMA user_version"),
             [&](sqlite3_stmt *stmt) { version = sqlite3_column_int(stmt, 0); });
    if (schema.isEmpty())
        return; // nothing readable: the new file starts empty and gets the current schema

    // A statement of the damaged schema that fails here is part of the damage.
    auto tryExecute = [&target](const QString &sql) {
        try {
            target.execute(sql);
            return true;
        } catch (const DatabaseException &) {
            return false;
        }
    };
    target.transaction([&] {
        for (const SchemaEntry &entry : std::as_const(schema)) {
            if (entry.type == QLatin1String("table") && tryExecute(entry.sql))
                copyTable(source.db, target, entry.name);
        }
        // At the current version nothing creates a lost table later: make the missing ones now.
        if (version == DatabaseSchema::schemaVersion) {
            for (const TableDef *table : DatabaseSchema::tables())
                target.execute(table->createStatement());
        }
        for (const SchemaEntry &entry : std::as_const(schema)) {
            if (entry.type == QLatin1String("index"))
                tryExecute(entry.sql);
        }
        for (bool orphans = true; orphans;) {
            QList<std::pair<QString, qint64>> rows;
            target.select(QStringLiteral("PRAGMA foreign_key_check"), {},
                          [&](const SqlRow &row) { rows.append({row.text(0), row.integer(1)}); });
            for (const auto &[table, rowid] : std::as_const(rows))
                target.execute(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(table)), {rowid});
            orphans = !rows.isEmpty();
        }
        target.setUserVersion(version);
    });
}

int countRows(SqlConnection &connection, const QString &table) {
    int count = 0;
    try {
        connection.select(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(table)), {},
                          [&](const SqlRow &row) { count = static_cast<int>(row.integer(0)); });
    } catch (const DatabaseException &) {
    }
    return count;
}

// "<path>.damaged-<time>", with a counter when that name is taken.
QString keptName(const QString &path) {
    const QString base = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 1; QFileInfo::exists(name); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

// A second name for the damaged file, so that it stays whatever happens to the first; a copy where
// the file system has no hard links.
void keep(const QString &path, const QString &kept) {
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0)
        return;
    if (!QFile::copy(path, kept))
        throw FileSystemException(QStringLiteral("Cannot keep the damaged database as %1").arg(kept));
    QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

std::optional<DatabaseRecoveryReport> DatabaseRecovery::recoverIfDamaged(const QString &path, const QString &profilesDir) {
    const QFileInfo file(path);
    if (!file.exists())
        return std::nullopt;
    if (file.size() == 0) {
        // A new file is empty until its schema is written; an empty one beside profile files has
        // lost what it held.
        if (profileFiles(profilesDir).isEmpty())
            return std::nullopt;
    } else if (isSound(path)) {
        return std::nullopt;
    }

    const QString building = path + QStringLiteral(".recovering");
    QFile::remove(building); // left by a recovery that did not finish; the damaged file is still in place
    DatabaseRecoveryReport report;
    {
        SqlConnection target(building);
        if (file.size() > 0)
            salvage(path, target);
        report.profiles = countRows(target, ProfilesTable::def().name());
        report.scripts = countRows(target, ScriptsTable::def().name());
        report.rules = countRows(target, Rules::def().name());
        report.proxyGroups = countRows(target, ProxyGroupsTable::def().name());
    }
    report.keptPath = keptName(path);
    keep(path, report.keptPath);
    // A journal belongs to the damaged file; left beside the new one it would be played into it.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal) && !QFile::rename(journal, report.keptPath + QLatin1String(suffix)))
            throw FileSystemException(QStringLiteral("Cannot move %1 aside").arg(journal));
    }
    if (::rename(QFile::encodeName(building).constData(), QFile::encodeName(path).constData()) != 0)
        throw FileSystemException(QStringLiteral("Cannot put the recovered database in place: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return report;
}

int DatabaseRecovery::reattachProfileFiles(SqlConnection &connection, const QString &profilesDir) {
    QSet<qint64> known;
    connection.select(QStringLiteral("SELECT id FROM profiles"), {}, [&](const SqlRow &row) { known.insert(row.integer(0)); });
    int added = 0;
    connection.transaction([&] {
        for (const auto &[id, info] : profileFiles(profilesDir)) {
            if (known.contains(id))
                continue;
            Profile profile;
            profile.id = id;
            profile.autoUpdate = false;
            profile.autoUpdateDuration = std::chrono::hours(24);
            profile.lastUpdateDate = info.lastModified();
            const SqlStatement upsert = ProfilesCompanionExt::toCompanion(profile).upsert();
            connection.execute(upsert.sql, upsert.binds);
            ++added;
        }
    });
    return added;
}

int DatabaseRecovery::clearLeftoverProfileFiles(SqlConnection &connection, const QString &profilesDir) {
    QSet<qint64> known;
    connection.select(QStringLiteral("SELECT id FROM profiles"), {}, [&](const SqlRow &row) { known.insert(row.integer(0)); });
    int removed = 0;
    for (const auto &[id, info] : profileFiles(profilesDir)) {
        if (!known.contains(id) && QFile::remove(info.filePath()))
            ++removed;
    }
    // The temporary files of atomic writes: the target's name and six random letters or digits.
    static const QRegularExpression temporary(QStringLiteral("^[0-9]{1,19}\\.yaml\\.[A-Za-z0-9]{6}$"));
    const QFileInfoList entries = QDir(profilesDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (temporary.match(entry.fileName()).hasMatch() && !entry.isSymLink() && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}
