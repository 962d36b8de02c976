// For tests that mount file systems of their own: a mount namespace of the process's own, entered
// from main() before any thread starts (so every thread sees it and it goes with the process).
#pragma once

#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace test {

// Why the test cannot mount its own file systems; empty when it can.
inline QString &isolation() {
    static QString reason;
    return reason;
}

// Enters a mount namespace of the process's own, in which mounts do not reach the machine; says
// why it cannot (`withoutRoot` when the process is not root), empty when it did.
inline QString isolateMounts(const QString &withoutRoot) {
    if (::geteuid() != 0)
        return withoutRoot;
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("private mounts: ") + QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace test
