/*
 * Holds the process-wide interface name and mark, and applies them to sockets. configure() stores
 * both under settingsMutex; prepare() copies them under it and makes the system calls after
 * releasing it. The atomic flag lets prepare() return without locking while neither setting is in
 * use.
 */
#include "outbound_socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>

namespace {

std::mutex settingsMutex;
QByteArray boundInterface;
std::atomic<bool> anything{false};
std::atomic<uint32_t> socketMark{0};

} // namespace

void OutboundSocket::configure(const QByteArray &interfaceName, uint32_t mark) {
    std::lock_guard lock(settingsMutex);
    boundInterface = interfaceName;
    socketMark.store(mark, std::memory_order_relaxed);
    // Stored last, with release order, to pair with the acquire load in prepare().
    anything.store(!interfaceName.isEmpty() || mark != 0, std::memory_order_release);
}

QByteArray OutboundSocket::interfaceName() {
    std::lock_guard lock(settingsMutex);
    return boundInterface;
}

uint32_t OutboundSocket::mark() { return socketMark.load(std::memory_order_relaxed); }

bool OutboundSocket::prepare(int fd, QString *error) {
    if (!anything.load(std::memory_order_acquire))
        return true;
    QByteArray name;
    uint32_t mark = 0;
    {
        // Both are read under one lock, so that a configure() running meanwhile cannot pair an old
        // name with a new mark.
        std::lock_guard lock(settingsMutex);
        name = boundInterface;
        mark = socketMark.load(std::memory_order_relaxed);
    }
    if (!name.isEmpty() && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size())) != 0) {
        if (error)
            *error = QStringLiteral("cannot bind to interface %1: %2").arg(QString::fromUtf8(name), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (mark != 0 && ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        if (error)
            *error = QStringLiteral("cannot mark the socket for the TUN routes: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}
