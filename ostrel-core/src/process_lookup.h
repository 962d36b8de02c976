#pragma once

#include <QHostAddress>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The local process behind a connection.
struct ProcessInfo {
    bool found = false;
    QString name;   // the executable's file name ("curl")
    QString path;   // its full path; empty when this core may not read it
    qint64 uid = -1;  // the owner of the socket
};

// Finds the process that owns the local socket a connection comes from: the socket by its local
// address and port through the kernel's socket diagnostics, the process holding it through /proc.
// Scanning /proc takes a while on a busy machine, so lookups run on threads of their own and never
// on a worker; the answer comes through `done` on one of those threads.
class ProcessLookup {
public:
    using Done = std::function<void(ProcessInfo)>;

    explicit ProcessLookup(int threads = 2);
    ~ProcessLookup();
    ProcessLookup(const ProcessLookup &) = delete;
    ProcessLookup &operator=(const ProcessLookup &) = delete;

    void find(bool udp, const QHostAddress &source, quint16 sourcePort, Done done);
    // Lookups still waiting or running give no answer from now on: called before the threads
    // that asked go away.
    void close();
    // The same on the calling thread.
    ProcessInfo findNow(bool udp, const QHostAddress &source, quint16 sourcePort);

    // The socket's inode and owner; false when no socket has that local address and port.
    static bool findSocket(bool udp, const QHostAddress &source, quint16 sourcePort, quint64 &inode, qint64 &uid);

private:
    struct Job {
        bool udp;
        QHostAddress source;
        quint16 port;
        Done done;
    };
    void work();
    int findOwner(quint64 inode, qint64 uid);

    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<Job> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _threads;
    std::mutex _recentMutex;
    std::vector<int> _recent;  // processes found lately: looked at first
};
