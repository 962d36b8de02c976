/*
 * Decides at start-up whether this process may use the data folder and routes the command line's
 * deep links to match. The bool from acquire() says whether the lock is held, while _unusable
 * separates a folder that cannot be used from a lock held elsewhere. ensureSingleInstance() checks
 * them in that order: the holder listens and delivers its own links, an unusable folder throws,
 * and a process that lost the lock hands its links over and exits.
 */
#include "common/single_instance_lock.h"

#include "common/app_path.h"
#include "common/common_print.h"
#include "common/deep_link_channel.h"
#include "common/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool SingleInstanceLock::acquire() {
    if (_fd >= 0)
        return true;
    // Cleared on each attempt, so that a reason left by an earlier failure is not taken for the
    // result of this one.
    _unusable.clear();
    try {
        QString path;
        try {
            path = _resolvePath ? _resolvePath() : appPath().lockFilePath();
        } catch (const std::exception &e) {
            // The home directory cannot be made: the error says which and why.
            const auto *app = dynamic_cast<const AppException *>(&e);
            // The rethrow ends in the outer catch, which logs it and answers false, so this text
            // is what carries the cause to the caller.
            _unusable = app ? app->message() : QString::fromUtf8(e.what());
            throw;
        }
        const QString folder = QFileInfo(path).absolutePath();
        const QByteArray name = QFile::encodeName(path);
        // A file that already exists opens just as well: its presence means nothing, and only the
        // flock below decides who owns the folder.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            _unusable = QStringLiteral("The data folder %1 cannot be written: %2").arg(folder, reason);
            throw AppException(QStringLiteral("cannot open %1: %2").arg(path, reason));
        }
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; without it the start would hang
        // until the holder ends.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            // _unusable stays empty on this path, which tells ensureSingleInstance() that another
            // process is the holder.
            if (error == EWOULDBLOCK)
                throw AppException(QStringLiteral("%1 is locked by another process").arg(path));
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            _unusable = QStringLiteral("The data folder %1 cannot be locked: %2").arg(folder, reason);
            throw AppException(QStringLiteral("cannot lock %1: %2").arg(path, reason));
        }
        // Stays open from here on, since closing the descriptor would release the lock.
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
    // One limit for every start: a link too long for the hand-over is not taken by the first
    // start either, and each start says so.
    QStringList tooLong;
    const QStringList links = DeepLinkChannel::linksIn(arguments, &tooLong);
    const auto reportTooLong = [&tooLong](const QString &what, LogLevel level) {
        commonPrint().log(QStringLiteral("%1 deep link(s) longer than %2 bytes %3")
                              .arg(tooLong.size())
                              .arg(DeepLinkChannel::maxLinkLength)
                              .arg(what),
                          level);
    };
    if (singleInstanceLock().acquire()) {
        try {
            deepLinkChannel().listen(appPath().linkSocketPath());
        } catch (const std::exception &e) {
            commonPrint().log(QStringLiteral("deep link handover unavailable: ") + compactError(e), LogLevel::warning);
        }
        if (!tooLong.isEmpty())
            reportTooLong(QStringLiteral("ignored"), LogLevel::warning);
        for (const QString &link : links)
            deepLinkChannel().deliver(link);
        return true;
    }
    if (const QString unusable = singleInstanceLock().unusableReason(); !unusable.isEmpty())
        throw AppException(unusable);
    // A start whose links did not all reach the running instance did not do what it was asked:
    // it says why and ends with a failure.
    int code = 0;
    // Links that fit are still sent below: with one link too long and two that fit, the two are
    // handed over and the exit code is 1 even when that succeeds.
    if (!tooLong.isEmpty()) {
        reportTooLong(QStringLiteral("not handed to the running instance"), LogLevel::error);
        code = 1;
    }
    if (!links.isEmpty()) {
        try {
            DeepLinkChannel::handOver(appPath().linkSocketPath(), links);
        } catch (const std::exception &e) {
            commonPrint().log(QStringLiteral("handing deep links to the running instance failed: ") + compactError(e),
                              LogLevel::error);
            code = 1;
        }
    }
    commonPrint().log(QStringLiteral("another instance owns the data directory, exiting"), LogLevel::info);
    // A supplied exit may return, and then the false below tells the caller not to go on;
    // std::exit does not return.
    if (exit)
        exit(code);
    else
        std::exit(code);
    return false;
}
