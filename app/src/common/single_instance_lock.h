#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Makes sure only one process at a time uses the home directory: an exclusive advisory lock
// (flock) on "Ostrel.lock", taken once and held until the process ends; the system releases it
// then, also after a crash, so a stale lock file never blocks a start. The descriptor is not
// inherited by child processes (the proxy core), which would otherwise keep the lock alive.
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // The lock file's path; by default appPath().lockFilePath(). Replace before acquire.
    void setResolvePath(std::function<QString()> resolvePath) { _resolvePath = std::move(resolvePath); }

    // True when this process holds the lock (at once when it already did). Never throws: a lock
    // held elsewhere or a file that cannot be opened logs "single instance lock acquire failed
    // <error>" at warning level and answers false.
    bool acquire();
    bool held() const { return _fd >= 0; }
    // Why the last acquire failed when no other process holds the lock but the data folder
    // cannot be used (it cannot be created, written or locked): names the folder and the reason.
    // Empty after a success and when another process holds the lock.
    const QString &unusableReason() const { return _unusable; }

private:
    std::function<QString()> _resolvePath;
    int _fd = -1;
    QString _unusable;
};

// The process-wide lock.
SingleInstanceLock &singleInstanceLock();

// Start-up guard, before any stored data are read. Takes the lock; the holder then serves deep
// links handed over by later starts and queues those of its own command line, leaving out (and
// saying so) any longer than DeepLinkChannel::maxLinkLength, as a later start does. A process that
// loses to another holder hands its command line's deep links to the holder, logs "another
// instance owns the data directory, exiting" and ends through `exit` (answering false if that
// returns): with exit code 0, or 1 after saying why when a link was too long for the hand-over
// (DeepLinkChannel::maxLinkLength) or the holder did not take them. A data folder that cannot be used at all (read-only, not creatable)
// is no other instance: that throws, naming the folder and the reason, for the start-up error.
bool ensureSingleInstance(const QStringList &arguments, const std::function<void(int)> &exit = {});
