#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include "database/async_result.h"
#include "database/sql_connection.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <qcoro/qcorotask.h>

// One long-lived thread that owns the SQLite connection and runs every statement strictly in the
// order it was sent. The connection is opened (and the schema created or upgraded by the opener)
// before the first job; when opening fails, that job fails and the next one tries again. Results
// come back as copies on the thread that created the worker (the GUI loop), where the awaiting
// coroutine resumes. Watches re-run their query after every job whose committed changes touched
// one of the tables they read, and deliver the result the same way.
class SqlWorker {
public:
    using PathResolver = std::function<QString()>;
    using Opener = std::function<void(SqlConnection &)>;
    // Runs on the worker with the resolved path before the first connection is made (and again
    // before the next attempt when it or the opening failed).
    using Preparer = std::function<void(const QString &path)>;
    using Work = std::function<void(SqlConnection &)>;
    using Failure = std::function<void(std::exception_ptr)>;

    SqlWorker(PathResolver path, Opener opener, Preparer prepare = {});
    ~SqlWorker(); // close()
    // Runs the jobs still queued, closes the connection and ends the thread; later work fails with
    // "the database is closed". Called on the creator's thread; a second call does nothing.
    void close();
    SqlWorker(const SqlWorker &) = delete;
    SqlWorker &operator=(const SqlWorker &) = delete;

    // Queues work for the worker thread. `failed` runs on the worker when opening or the work throws.
    void enqueue(Work work, Failure failed);

    // Runs fn on the creator's thread (the GUI loop), unless the worker is gone by then.
    void postHome(std::function<void()> fn);

    // Runs work on the worker and resumes the caller with a copy of its result.
    template <typename T>
    QCoro::Task<T> run(std::function<T(SqlConnection &)> work) {
        return awaitResult<T>(dispatch<T>(std::move(work)));
    }

    // Registers a watch over `tables`; `rerun` runs at once and after every matching commit, on the
    // worker, and is expected to post its result home. `failed` gets the errors of a run. The watch
    // is registered even when the database cannot be opened yet: `failed` hears why, and the first
    // run follows as soon as a later job opens it.
    quint64 addWatch(QSet<QString> tables, Work rerun, Failure failed);
    void removeWatch(quint64 id);
    // Runs a watch's query once more, after the jobs queued so far, and delivers its result as
    // after a commit; nothing when the watch is gone by then.
    void rerunWatch(quint64 id);

    // A warning met while reading stored data (a damaged cell restored to its default). On a
    // worker it is logged from the event loop once the job ends; elsewhere at once.
    static void warn(const QString &line);

private:
    template <typename T>
    std::shared_ptr<AsyncResult<T>> dispatch(std::function<T(SqlConnection &)> work) {
        auto state = std::make_shared<AsyncResult<T>>();
        enqueue(
            [this, work = std::move(work), state](SqlConnection &connection) {
                if constexpr (std::is_void_v<T>) {
                    work(connection);
                    postHome([state] {
                        state->value = true;
                        state->finish();
                    });
                } else {
                    auto value = std::make_shared<T>(work(connection));
                    postHome([state, value] {
                        state->value.emplace(std::move(*value));
                        state->finish();
                    });
                }
            },
            [this, state](std::exception_ptr error) {
                postHome([state, error] {
                    state->error = error;
                    state->finish();
                });
            });
        return state;
    }

    struct Job {
        Work work;
        Failure failed;
        // Runs on the worker before the connection is opened, whether or not that succeeds.
        std::function<void()> before;
    };
    struct Watch {
        QSet<QString> tables;
        Work rerun;
        Failure failed;
        bool firstRunDue = true; // no run yet, since the database could not be opened
    };

    void push(Job job);
    void flushWarnings(QStringList &warnings);
    void loop();
    SqlConnection &ensureOpen();
    void notifyWatches();

    PathResolver _path;
    Opener _opener;
    Preparer _prepare;
    std::unique_ptr<QObject> _home;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;

    // Worker-thread state.
    std::unique_ptr<SqlConnection> _connection;
    std::unordered_map<quint64, Watch> _watches;
    std::atomic<quint64> _nextWatchId{1};

    std::thread _thread;
};

// Keeps a watch alive; destroying or cancelling it stops further deliveries.
class WatchSubscription {
public:
    WatchSubscription() = default;
    WatchSubscription(std::weak_ptr<SqlWorker> worker, quint64 id, std::shared_ptr<std::atomic_bool> alive)
        : _worker(std::move(worker)), _id(id), _alive(std::move(alive)) {}
    WatchSubscription(WatchSubscription &&other) noexcept { *this = std::move(other); }
    WatchSubscription &operator=(WatchSubscription &&other) noexcept {
        if (this != &other) {
            cancel();
            _worker = std::move(other._worker);
            _id = std::exchange(other._id, 0);
            _alive = std::move(other._alive);
        }
        return *this;
    }
    WatchSubscription(const WatchSubscription &) = delete;
    WatchSubscription &operator=(const WatchSubscription &) = delete;
    ~WatchSubscription() { cancel(); }

    void cancel() {
        if (_alive)
            _alive->store(false);
        if (auto worker = _worker.lock(); worker && _id)
            worker->removeWatch(_id);
        _worker.reset();
        _id = 0;
        _alive.reset();
    }
    bool active() const { return _alive && _alive->load(); }
    // A fresh reading of the watched query, delivered like the others.
    void rerun() const {
        if (auto worker = _worker.lock(); worker && _id && active())
            worker->rerunWatch(_id);
    }

private:
    std::weak_ptr<SqlWorker> _worker;
    quint64 _id = 0;
    std::shared_ptr<std::atomic_bool> _alive;
};
