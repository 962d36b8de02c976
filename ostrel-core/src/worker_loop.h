#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The event loop of one worker thread: one epoll set in which every socket is registered once,
// edge-triggered, for all the events it will ever need, so a connection costs no further epoll
// calls until its descriptor is closed (closing removes it). Other threads hand work over with
// post(); deadlines are kept in lists of equal duration, so arming and cancelling cost nothing
// beyond a few pointer updates.
class WorkerLoop {
public:
    // Receives the events of the descriptors it registered and its deadlines.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void onEvents(uint32_t events, int tag) = 0;
        virtual void onDeadline() {}
    };

    struct List;
    // A place in a deadline list; a handler holds one and is in at most one list at a time.
    struct Deadline {
        Handler *owner = nullptr;
        Deadline *prev = nullptr;
        Deadline *next = nullptr;
        int64_t due = 0;
        List *list = nullptr;
        bool armed() const { return list != nullptr; }
    };
    struct List {
        int ms = 0;
        Deadline *head = nullptr;
        Deadline *tail = nullptr;
    };

    WorkerLoop();
    ~WorkerLoop();

    // Runs until stop(); on the worker thread.
    void run();
    // From any thread.
    void stop();
    void post(std::function<void()> task);

    // Registers fd for its whole life with the events wanted (EPOLLET is added); tag tells the
    // handler which of its descriptors it is. Answers false with errno set on failure.
    bool add(int fd, uint32_t events, Handler *handler, int tag);
    // A listening socket: level-triggered, woken alone (EPOLLEXCLUSIVE), removed explicitly.
    bool addListener(int fd, Handler *handler, int tag);
    void remove(int fd);

    // Arms (or re-arms) the handler's deadline to fire after ms; every deadline of one duration
    // lives in one list in the order they were armed.
    void arm(Deadline &deadline, Handler *handler, int ms);
    static void disarm(Deadline &deadline);

    // Frees the object once the current round of events is handled: events already read for its
    // descriptors may still be delivered in this round and must find it intact (closed).
    void retire(std::unique_ptr<Handler> handler);

    // Runs task after the events of this round (worker thread only): work that yields its turn.
    void soon(std::function<void()> task) { _soon.push_back(std::move(task)); }

    // The loop's clock (monotonic ms), read once per round.
    int64_t now() const { return _now; }
    static int64_t clock();

private:
    void runPosted();
    void fireDeadlines();
    int waitMs() const;

    int _epoll = -1;
    int _wake = -1;
    bool _running = false;
    int64_t _now = 0;
    std::mutex _mutex;
    std::vector<std::function<void()>> _posted;
    bool _wakePending = false;
    bool _stopping = false;
    std::map<int, std::unique_ptr<List>> _lists;  // by duration
    std::vector<std::unique_ptr<Handler>> _retired;
    std::vector<std::function<void()>> _soon;
};
