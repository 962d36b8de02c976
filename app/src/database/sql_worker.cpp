#include "database/sql_worker.h"

#include "common/common_print.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <sqlite3.h>

#include <QMetaObject>

namespace {
// The warnings of the job running on this worker thread; none on other threads.
thread_local QStringList *pendingWarnings = nullptr;
} // namespace

void SqlWorker::warn(const QString &line) {
    if (pendingWarnings)
        pendingWarnings->append(line);
    else
        commonPrint().log(line, LogLevel::warning);
}

void SqlWorker::flushWarnings(QStringList &warnings) {
    if (warnings.isEmpty())
        return;
    postHome([lines = std::exchange(warnings, {})] {
        for (const QString &line : lines)
            commonPrint().log(line, LogLevel::warning);
    });
}

namespace {

// The worker's thread has ended and the destructor runs on the creator's thread: nothing will run on
// the worker any more, and results go straight to their callers.
bool closed(const std::thread &worker, const QObject &home) {
    return !worker.joinable() && QThread::currentThread() == home.thread();
}

} // namespace

SqlWorker::SqlWorker(PathResolver path, Opener opener, Preparer prepare)
    : _path(std::move(path)), _opener(std::move(opener)), _prepare(std::move(prepare)), _home(std::make_unique<QObject>()) {
    _thread = std::thread([this] { loop(); });
}

SqlWorker::~SqlWorker() { close(); }

void SqlWorker::close() {
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
    // The results of the last jobs wait in the event queue for _home, which goes away with the worker:
    // deliver them now, so that no coroutine awaiting one of them stays suspended for good. What they
    // start from here runs at once (postHome) or fails (push).
    if (closed(_thread, *_home))
        QCoreApplication::sendPostedEvents(_home.get(), QEvent::MetaCall);
}

void SqlWorker::enqueue(Work work, Failure failed) { push(Job{std::move(work), std::move(failed), {}}); }

void SqlWorker::push(Job job) {
    if (closed(_thread, *_home)) {
        if (job.failed)
            job.failed(std::make_exception_ptr(DatabaseException(SQLITE_MISUSE, QStringLiteral("the database is closed"))));
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

void SqlWorker::postHome(std::function<void()> fn) {
    if (closed(_thread, *_home)) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(_home.get(), std::move(fn), Qt::QueuedConnection);
}

quint64 SqlWorker::addWatch(QSet<QString> tables, Work rerun, Failure failed) {
    const quint64 id = _nextWatchId++;
    Job job;
    job.before = [this, id, tables = std::move(tables), rerun, failed] {
        _watches.emplace(id, Watch{tables, rerun, failed});
    };
    job.work = [this, id](SqlConnection &connection) {
        const auto it = _watches.find(id);
        if (it == _watches.end() || !it->second.firstRunDue)
            return;
        it->second.firstRunDue = false;
        const Work rerun = it->second.rerun;
        rerun(connection);
    };
    job.failed = failed;
    push(std::move(job));
    return id;
}

void SqlWorker::removeWatch(quint64 id) {
    Job job;
    job.before = [this, id] { _watches.erase(id); };
    job.work = [](SqlConnection &) {};
    push(std::move(job));
}

void SqlWorker::rerunWatch(quint64 id) {
    Job job;
    job.work = [this, id](SqlConnection &connection) {
        const auto it = _watches.find(id);
        // A watch still waiting for its first run gets it from notifyWatches after this job.
        if (it == _watches.end() || it->second.firstRunDue)
            return;
        const Work rerun = it->second.rerun;
        rerun(connection);
    };
    job.failed = [this, id](std::exception_ptr error) {
        const auto it = _watches.find(id);
        if (it != _watches.end() && it->second.failed)
            it->second.failed(std::move(error));
    };
    push(std::move(job));
}

SqlConnection &SqlWorker::ensureOpen() {
    if (_connection)
        return *_connection;
    const QString path = _path();
    if (_prepare)
        _prepare(path);
    auto connection = std::make_unique<SqlConnection>(path);
    _opener(*connection);
    connection->takeCommittedTables(); // creation and upgrades concern no watch
    _connection = std::move(connection);
    return *_connection;
}

void SqlWorker::notifyWatches() {
    if (!_connection)
        return;
    const QSet<QString> touched = _connection->takeCommittedTables();
    // Copy first: a rerun may not change the registry, but keep iteration independent of it.
    // Watches registered while the database could not be opened get their first run here.
    std::vector<Watch> due;
    for (auto &[id, watch] : _watches) {
        if (watch.firstRunDue || (!touched.isEmpty() && watch.tables.intersects(touched))) {
            watch.firstRunDue = false;
            due.push_back(watch);
        }
    }
    for (const Watch &watch : due) {
        try {
            watch.rerun(*_connection);
        } catch (...) {
            if (watch.failed)
                watch.failed(std::current_exception());
        }
    }
}

void SqlWorker::loop() {
    QStringList warnings;
    pendingWarnings = &warnings;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty())
                break; // stopping, and every queued job has run
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        if (job.before)
            job.before();
        try {
            SqlConnection &connection = ensureOpen();
            job.work(connection);
        } catch (...) {
            if (job.failed)
                job.failed(std::current_exception());
        }
        notifyWatches();
        flushWarnings(warnings);
    }
    pendingWarnings = nullptr;
    _watches.clear();
    _connection.reset();
}
