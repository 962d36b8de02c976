#include "common/single_instance_lock.h"

#include "common/app_path.h"
#include "common/common_print.h"
#include "common/deep_link_channel.h"
#include "common/errors.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool SingleInstanceLock::acquire() {
    if (_fd >= 0)
        return true;
    try {
        const QString path = _resolvePath ? _resolvePath() : appPath().lockFilePath();
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw AppException(QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            throw AppException(error == EWOULDBLOCK
                                   ? QStringLiteral("%1 is locked by another process").arg(path)
                                   : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
        _fd = fd;
        return true;
    } catch (const std::exception &e) {
        commonPrint().log(QStringLiteral("single instance lock acquire failed ") + compactError(e), LogLevel::warning);
        return false;
    }
}

SingleInstanceLock &singleInstanceLock() {
    static SingleInstanceLock instance;
    return instance;
}

bool ensureSingleInstance(const QStringList &arguments, const std::function<void(int)> &exit) {
    const QStringList links = DeepLinkChannel::linksIn(arguments);
    if (singleInstanceLock().acquire()) {
        try {
            deepLinkChannel().listen(appPath().linkSocketPath());
        } catch (const std::exception &e) {
            commonPrint().log(QStringLiteral("deep link handover unavailable: ") + compactError(e), LogLevel::warning);
        }
        for (const QString &link : links)
            deepLinkChannel().deliver(link);
        return true;
    }
    if (!links.isEmpty()) {
        try {
            DeepLinkChannel::handOver(appPath().linkSocketPath(), links);
        } catch (const std::exception &e) {
            commonPrint().log(QStringLiteral("handing deep links to the running instance failed: ") + compactError(e),
                              LogLevel::warning);
        }
    }
    commonPrint().log(QStringLiteral("another instance owns the data directory, exiting"), LogLevel::info);
    if (exit)
        exit(0);
    else
        std::exit(0);
    return false;
}
