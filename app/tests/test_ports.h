#pragma once

// A free local port for a server a test starts later (a core's mixed port, a listener of its own).
// A port the kernel hands out (listen on port 0) lies in the ephemeral range, where any outgoing
// connection of a test running beside this one may take it between the probe and the bind; these
// lie below that range. Each port handed out is also locked for the life of this process in a
// folder every test process of this user shares (of this checkout or another one running beside
// it), so none of them is handed it meanwhile.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testports {

// The folder of the locks: `shared` (made if missing) when it is a folder only this user can
// write, so no one else can plant a link or a file in it; otherwise a private folder of this
// process alone (empty when none can be made).
inline QByteArray lockFolder(const QByteArray &shared) {
    const uid_t me = ::geteuid();
    (void)::mkdir(shared.constData(), 0700);
    struct stat info {};
    if (::lstat(shared.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == me && (info.st_mode & 022) == 0)
        return shared;
    qWarning("%s is not a folder only this user can write: port locks are kept for this process alone", shared.constData());
    QByteArray own = QFile::encodeName(QDir::tempPath()) + "/ostrel-test-ports-XXXXXX";
    return ::mkdtemp(own.data()) ? own : QByteArray();
}

// Free for TCP and UDP on 127.0.0.1 when handed out, and kept from every other test of this user.
inline quint16 freePort() {
    static QRandomGenerator random{quint32(QCoreApplication::applicationPid())};
    static const QByteArray folder = lockFolder("/tmp/ostrel-test-ports-" + QByteArray::number(::geteuid()));
    for (int attempt = 0; attempt < 500 && !folder.isEmpty(); ++attempt) {
        const quint16 port = quint16(20000 + random.bounded(12000));
        const QByteArray path = folder + '/' + QByteArray::number(port);
        const int lock = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        QTcpServer tcp;
        QUdpSocket udp;
        if (tcp.listen(QHostAddress::LocalHost, port) && udp.bind(QHostAddress::LocalHost, port))
            return port; // the lock stays held until the process ends
        ::close(lock);
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace testports
