#pragma once

// Helpers shared by the database tests: a database in a temporary folder, raw SQL against the file,
// waiting for tasks and watch deliveries on the event loop.

#include "common/app_path.h"
#include "database/database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <qcoro/qcorotask.h>

// The temporary folder a test process keeps its files in, removed when the process ends.
inline QTemporaryDir &testRoot() {
    static QTemporaryDir dir;
    return dir;
}

// Points the application's home, temporary and cache folders into the test's root.
inline void useTestRootFolders() {
    setDirectoryQueries(DirectoryQueries{
        [] { return testRoot().filePath(QStringLiteral("home")); },
        [] { return testRoot().filePath(QStringLiteral("tmp")); },
        [] { return testRoot().filePath(QStringLiteral("cache")); },
        {},
        {},
    });
    QDir().mkpath(testRoot().filePath(QStringLiteral("tmp")));
}

namespace test_detail {
template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, Outcome<T> &out, QEventLoop &loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value = true;
        } else {
            out.value = co_await std::move(task);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
    loop.quit();
}
} // namespace test_detail

// Runs the task to its end on a nested event loop; rethrows its failure.
template <typename T>
T await(QCoro::Task<T> &&task) {
    QEventLoop loop;
    test_detail::Outcome<T> out;
    auto runner = test_detail::settle<T>(std::move(task), out, loop);
    if (!out.done)
        loop.exec();
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

// Lets the database answer everything queued on it so far (it answers in order: a later read's
// answer comes after theirs), twice, for what those answers start; so a test's last writes and
// reads leave no coroutine waiting when the process ends.
inline void settleDatabase(Database &db) {
    for (int i = 0; i < 2; ++i) {
        auto read = db.profilesDao().query().get();
        await(std::move(read));
    }
}

// The text of the error a task fails with, or "<no error>".
template <typename T>
QString awaitError(QCoro::Task<T> &&task) {
    try {
        await(std::move(task));
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Spins the event loop until the condition holds (at most a few seconds).
template <typename F>
bool spinUntil(F &&condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A SQL fixture below app/tests/fixtures/database/.
inline QString sqlFixture(const QString &name) {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/database/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// Direct access to the file, beside the worker (for building old files and checking the result).
class RawDb {
public:
    explicit RawDb(const QString &path) {
        if (sqlite3_open(path.toUtf8().constData(), &_db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDb() { sqlite3_close(_db); }

    void exec(const QString &sql) {
        char *error = nullptr;
        if (sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error);
            sqlite3_free(error);
            qFatal("SQL failed: %s", qPrintable(message));
        }
    }

    // Every row as texts joined by "|" (NULL as "NULL").
    QStringList rows(const QString &sql) {
        QStringList out;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            qFatal("prepare failed: %s (%s)", sqlite3_errmsg(_db), qPrintable(sql));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList values;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                values << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
            }
            out << values.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
        return out;
    }
    QString value(const QString &sql) {
        const QStringList all = rows(sql);
        return all.isEmpty() ? QString() : all.first();
    }

private:
    sqlite3 *_db = nullptr;
};

// A fresh folder with the path of its database file.
struct DbFolder {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("database.sqlite")); }
    std::unique_ptr<Database> open(Clock &clock = appClock()) const {
        const QString file = path();
        return std::make_unique<Database>([file] { return file; }, clock);
    }
};
