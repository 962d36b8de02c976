#include "database/sql_worker.h"

#include <QMetaObject>

SqlWorker::SqlWorker(PathResolver path, Opener opener)
    : _path(std::move(path)), _opener(std::move(opener)), _home(std::make_unique<QObject>()) {
    _thread = std::thread([this] { loop(); });
}

SqlWorker::~SqlWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void SqlWorker::enqueue(Work work, Failure failed) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{std::move(work), std::move(failed)});
    }
    _wake.notify_one();
}

void SqlWorker::postHome(std::function<void()> fn) {
    QMetaObject::invokeMethod(_home.get(), std::move(fn), Qt::QueuedConnection);
}

quint64 SqlWorker::addWatch(QSet<QString> tables, Work rerun, Failure failed) {
    const quint64 id = _nextWatchId++;
    enqueue(
        [this, id, tables = std::move(tables), rerun, failed](SqlConnection &connection) {
            _watches.emplace(id, Watch{tables, rerun, failed});
            rerun(connection);
        },
        failed);
    return id;
}

void SqlWorker::removeWatch(quint64 id) {
    enqueue([this, id](SqlConnection &) { _watches.erase(id); }, [this, id](std::exception_ptr) { _watches.erase(id); });
}

SqlConnection &SqlWorker::ensureOpen() {
    if (_connection)
        return *_connection;
    auto connection = std::make_unique<SqlConnection>(_path());
    _opener(*connection);
    connection->takeCommittedTables(); // creation and upgrades concern no watch
    _connection = std::move(connection);
    return *_connection;
}

void SqlWorker::notifyWatches() {
    if (!_connection)
        return;
    const QSet<QString> touched = _connection->takeCommittedTables();
    if (touched.isEmpty())
        return;
    // Copy first: a rerun may not change the registry, but keep iteration independent of it.
    std::vector<Watch> due;
    for (const auto &[id, watch] : _watches)
        if (watch.tables.intersects(touched))
            due.push_back(watch);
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
        try {
            SqlConnection &connection = ensureOpen();
            job.work(connection);
        } catch (...) {
            if (job.failed)
                job.failed(std::current_exception());
        }
        notifyWatches();
    }
    _watches.clear();
    _connection.reset();
}
