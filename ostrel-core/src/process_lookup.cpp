/*
 * Finds the process behind a local socket in two steps. findSocket() asks the kernel's socket
 * diagnostics for the inode and user of the socket, and findOwner() looks for the process whose
 * open files link to that inode. find() queues this for the threads in work(), while findNow()
 * does it on the calling thread. _mutex guards the queue and the stop flag; _recentMutex guards
 * the list of recently found processes, which the threads share.
 */
#include "process_lookup.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRecent = 8;

// Process folders in /proc have names of digits only, which also makes them fit for atoi() later.
bool isProcessDir(const char *name) {
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Asks the kernel for the sockets of one family and protocol whose local port is `port`.
// Calls `each` with every answer until it returns true.
bool dumpSockets(int family, int protocol, quint16 port, const std::function<bool(const inet_diag_msg &)> &each) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr attribute;
        inet_diag_bc_op program[4];
    } message{};
    // The port filter runs in the kernel: local port >= port, then local port <= port.
    inet_diag_bc_op *op = message.program;
    // The two numbers are byte offsets from the operation itself, each operation being 4 bytes
    // long. A true test moves 8 bytes, past the port operand: from op[0] to op[2], and from op[2]
    // to the end at 16, which accepts the socket. A false one goes to 0 + 20 or 8 + 12, both 4
    // bytes past the end, which rejects it.
    op[0] = {INET_DIAG_BC_S_GE, 8, 16 + 4};
    op[1] = {0, 0, port};
    op[2] = {INET_DIAG_BC_S_LE, 8, 8 + 4};
    op[3] = {0, 0, port};
    message.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
    message.attribute.nla_len = sizeof(nlattr) + sizeof message.program;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = quint8(protocol);
    // Sockets in every state are asked for; the caller's match sorts out listening ones.
    message.request.idiag_states = ~0u;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false, stop = false;
    while (!done) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // One datagram can hold several messages; NLMSG_NEXT also takes each one's length off n,
        // which ends the loop.
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            // After a match the remaining answers are still read, but no longer passed on.
            if (!stop && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                stop = each(*reinterpret_cast<const inet_diag_msg *>(NLMSG_DATA(h)));
        }
    }
    ::close(fd);
    return true;
}

// The executable behind a process: its path when readable, else the name the kernel keeps.
void describeProcess(int pid, ProcessInfo &info) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        QString path = QString::fromLocal8Bit(target, int(n));
        // The kernel adds these 10 characters to the link once the executable has been removed or
        // replaced on disk.
        if (path.endsWith(QLatin1String(" (deleted)")))
            path.chop(10);
        info.path = path;
        info.name = path.section(QLatin1Char('/'), -1);
        return;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        info.name = QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// True when the process holds the socket with this inode.
bool holds(int pid, const char *wanted, size_t wantedLength) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR *fds = ::opendir(path);
    if (!fds)
        return false;
    const int dirFd = ::dirfd(fds);
    bool found = false;
    char target[64];
    while (dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        // readlinkat() writes no terminator, so the length is compared first: "socket:[12345]" has
        // 14 characters. A target cut at 64 bytes cannot match, as the wanted text is shorter than
        // 40.
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target);
        if (n == ssize_t(wantedLength) && std::memcmp(target, wanted, wantedLength) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

} // namespace

// Starts at least one thread, even for 0 or a negative number, or queued lookups would never run.
ProcessLookup::ProcessLookup(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i)
        _threads.emplace_back([this] { work(); });
}

ProcessLookup::~ProcessLookup() { close(); }

// Waits for the threads to end. A second call finds none joinable, so the destructor may follow an
// explicit close(). It must not be called from a callback, which would have a thread join itself.
void ProcessLookup::close() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        _jobs.clear();
    }
    _ready.notify_all();
    for (std::thread &t : _threads) {
        if (t.joinable())
            t.join();
    }
}

void ProcessLookup::find(bool udp, const QHostAddress &source, quint16 sourcePort, Done done) {
    {
        std::lock_guard lock(_mutex);
        // After close() no thread is left to take the job, so it is not queued and done is not
        // called.
        if (_stopping)
            return;
        _jobs.push_back({udp, source, sourcePort, std::move(done)});
    }
    _ready.notify_one();
}

void ProcessLookup::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _ready.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_stopping)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // Runs without _mutex, so other threads can take jobs meanwhile and the callback may call
        // find().
        job.done(findNow(job.udp, job.source, job.port));
    }
}

bool ProcessLookup::findSocket(bool udp, const QHostAddress &source, quint16 sourcePort, quint64 &inode, qint64 &uid) {
    bool isV4 = false;
    const quint32 v4 = source.toIPv4Address(&isV4);
    const Q_IPV6ADDR v6 = isV4 ? QHostAddress(QStringLiteral("::ffff:") + source.toString()).toIPv6Address() : source.toIPv6Address();
    bool found = false;
    // Connected sockets first; an unconnected UDP socket bound to every address does too.
    const auto match = [&](const inet_diag_msg &m, bool v6Family) {
        if (ntohs(m.id.idiag_sport) != sourcePort)
            return false;
        // A listening socket can share the local address and port of a connection, but is not its
        // end.
        if (!udp && m.idiag_state == TCP_LISTEN)
            return false;
        bool same;
        bool any;
        if (!v6Family) {
            same = isV4 && ntohl(m.id.idiag_src[0]) == v4;
            any = m.id.idiag_src[0] == 0;
        } else {
            same = std::memcmp(m.id.idiag_src, v6.c, 16) == 0;
            static const quint8 zero[16] = {};
            any = std::memcmp(m.id.idiag_src, zero, 16) == 0;
        }
        // A TCP socket must have the exact address; a UDP one may also be bound to the wildcard
        // address.
        if (!same && !(udp && any))
            return false;
        inode = m.idiag_inode;
        uid = m.idiag_uid;
        // Inode 0 means that no open file stands behind the socket, so the search goes on.
        found = inode != 0;
        return found;
    };
    const int protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    if (isV4)
        dumpSockets(AF_INET, protocol, sourcePort, [&](const inet_diag_msg &m) { return match(m, false); });
    // Reached for an IPv6 source, and for an IPv4 one that the IPv4 sockets did not answer.
    if (!found)
        dumpSockets(AF_INET6, protocol, sourcePort, [&](const inet_diag_msg &m) { return match(m, true); });
    return found;
}

int ProcessLookup::findOwner(quint64 inode, qint64 uid) {
    char wanted[40];
    const int length = std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(inode));
    std::vector<int> recent;
    {
        // Copied, so that the slow reading of /proc happens without the lock.
        std::lock_guard lock(_recentMutex);
        recent = _recent;
    }
    for (const int pid : recent) {
        if (holds(pid, wanted, size_t(length)))
            return pid;
    }
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return -1;
    int owner = -1;
    while (dirent *entry = ::readdir(proc)) {
        if (!isProcessDir(entry->d_name))
            continue;
        const int pid = std::atoi(entry->d_name);
        // Already looked at in the first loop.
        if (std::find(recent.begin(), recent.end(), pid) != recent.end())
            continue;
        // Only processes of the socket's owner can hold it (short of passing it on); those the
        // kernel shows as root's (not dumpable) may be anyone's.
        struct stat st;
        if (uid >= 0 && (::fstatat(::dirfd(proc), entry->d_name, &st, 0) != 0 || (qint64(st.st_uid) != uid && st.st_uid != 0)))
            continue;
        if (holds(pid, wanted, size_t(length))) {
            owner = pid;
            break;
        }
    }
    ::closedir(proc);
    if (owner > 0) {
        std::lock_guard lock(_recentMutex);
        // Moves the process to the front without a duplicate: 7, 5, 9 with owner 9 becomes 9, 7,
        // 5. Beyond kRecent the one found longest ago drops out.
        _recent.erase(std::remove(_recent.begin(), _recent.end(), owner), _recent.end());
        _recent.insert(_recent.begin(), owner);
        if (_recent.size() > kRecent)
            _recent.resize(kRecent);
    }
    return owner;
}

ProcessInfo ProcessLookup::findNow(bool udp, const QHostAddress &source, quint16 sourcePort) {
    ProcessInfo info;
    quint64 inode = 0;
    qint64 uid = -1;
    if (!findSocket(udp, source, sourcePort, inode, uid))
        return info;
    // Set before the process is known: an answer with found false can still name the socket's
    // user.
    info.uid = uid;
    const int pid = findOwner(inode, uid);
    if (pid <= 0)
        return info;
    info.found = true;
    describeProcess(pid, info);
    return info;
}
