// The native socket server's acceptance of the core under hard conditions: a /proc that shows
// nothing of the peer (as one mounted with hidepid shows nothing of a core with file
// capabilities), and a process that has run out of descriptors.
//
// The /proc case covers it with an empty file system in a mount namespace of the test's own, made
// before any thread starts (so every thread sees it and it goes with the process). Needs root;
// elsewhere that case skips.

#include "native_bridge/native_bridge.h"

#include "mount_isolation.h"
#include "native_test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace test;

namespace {

int connectedSocket(const QByteArray &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

} // namespace

class IpcServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Refusals are reported at once here.
        qputenv("OSTREL_IPC_REFUSAL_REPORT_MS", "200");
        QVERIFY(requireBridge());
    }

    // The core the client launched is taken though /proc tells nothing about it: it is this
    // process's own child, which the kernel answers without /proc.
    void launchedCoreIsTakenWhenProcShowsNothing() {
        if (!isolation().isEmpty())
            QSKIP(qPrintable(isolation()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_5.sock"));
        Recorder<QByteArray> frames(restartIpcServer(path));
        QTRY_COMPARE(frames.values.size(), 1);
        QVERIFY2(::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") == 0, std::strerror(errno));
        QVERIFY(!QFile::exists(QStringLiteral("/proc/self/stat")));

        int go[2];
        QCOMPARE(::pipe(go), 0);
        const QByteArray p = path.toUtf8();
        const pid_t child = ::fork();
        if (child == 0) {
            // Connects, then holds the connection until the test closes the pipe.
            ::close(go[1]);
            const int fd = connectedSocket(p);
            char c;
            while (::read(go[0], &c, 1) > 0) {
            }
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(go[0]);
        QVERIFY(child > 0);
        QTRY_COMPARE(frames.values.size(), 2);
        ::close(go[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child); // still the test's to wait for
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::umount2("/proc", MNT_DETACH);
        QCOMPARE(frames.values[1], frame(1, le32(static_cast<quint32>(child))));
        QVERIFY(await<void>(stopIpcServer())->done);
    }

    // Out of descriptors, the pending core waits in the queue while accepting rests, and is taken
    // once there is room again; the server keeps running meanwhile.
    void acceptRestsWhileDescriptorsRunOut() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_6.sock"));
        Recorder<QByteArray> frames(restartIpcServer(path));
        QTRY_COMPARE(frames.values.size(), 1);

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        struct rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(fd) + 8;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        QList<int> fillers;
        for (int extra; (extra = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fillers << extra;
        const int full = errno;

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = path.toUtf8();
        memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()) + 1);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Meanwhile the connection is not taken, and nothing fails.
        QTest::qWait(50);
        const QList<QByteArray> meanwhile = frames.values;
        for (int extra : std::as_const(fillers))
            ::close(extra);
        ::setrlimit(RLIMIT_NOFILE, &before);
        QCOMPARE(full, EMFILE);
        QVERIFY(connected);
        QCOMPARE(meanwhile, QList<QByteArray>{frame(0)});

        QTRY_COMPARE(frames.values.size(), 2);
        QCOMPARE(frames.values[1], frame(1, le32(static_cast<quint32>(::getpid()))));
        ::close(fd);
        QTRY_COMPARE(frames.values.size(), 3);
        QCOMPARE(frames.values[2], frame(2));
        QVERIFY(!frames.done);
        QVERIFY(await<void>(stopIpcServer())->done);
    }
};

int main(int argc, char **argv) {
    // Before QCoreApplication or anything else starts a thread.
    isolation() = isolateMounts(QStringLiteral("needs root to mount over /proc"));
    QCoreApplication app(argc, argv);
    IpcServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ipc_server_test.moc"
