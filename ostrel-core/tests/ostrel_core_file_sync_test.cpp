// The core's file writers and the disk: a sync that fails is a failed write, and a rename is
// followed by a sync of its folder. fsync is taken over in this process to fail on demand and
// to see which folders are synced; it passes every other call on.
#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> failFileSyncs{false};
std::atomic<bool> watching{false};
std::mutex foldersLock;
QStringList syncedFolders;

QString pathOf(int fd) { return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)); }

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat info {};
    if (watching && ::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            const std::lock_guard<std::mutex> lock(foldersLock);
            syncedFolders << pathOf(fd);
        } else if (S_ISREG(info.st_mode) && failFileSyncs) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

class OstrelCoreFileSyncTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

private Q_SLOTS:
    void init() {
        watching = true;
        failFileSyncs = false;
        const std::lock_guard<std::mutex> lock(foldersLock);
        syncedFolders.clear();
    }
    void cleanup() {
        watching = false;
        failFileSyncs = false;
    }

    // The provider writer and the staged replacement (downloaded providers and geo databases):
    // a failed sync keeps the old file and says why; a good write syncs the folder after its rename.
    void writersCheckTheirSyncAndSyncTheFolder_data() {
        QTest::addColumn<bool>("staged");
        QTest::newRow("provider writer") << false;
        QTest::newRow("staged replacement") << true;
    }
    void writersCheckTheirSyncAndSyncTheFolder() {
        QFETCH(bool, staged);
        const QString folder = _home.filePath(QStringLiteral("providers/%1").arg(staged ? "staged" : "written"));
        const QString path = folder + QStringLiteral("/sub.yaml");
        QString error;
        QVERIFY2(FileModes::writePrivateFile(_home.path(), path, "old", &error), qPrintable(error));
        const auto write = [&](const QByteArray &content) {
            if (!staged)
                return FileModes::writePrivateFile(_home.path(), path, content, &error);
            QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
            return file.open() && file.write(content) == content.size() && FileModes::replaceWith(file, path, &error);
        };

        failFileSyncs = true;
        QVERIFY(!write("new"));
        QVERIFY2(error.contains(QStringLiteral("Input/output error")), qPrintable(error));
        QCOMPARE(contentOf(path), QByteArray("old"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("sub.yaml")});

        failFileSyncs = false;
        {
            const std::lock_guard<std::mutex> lock(foldersLock);
            syncedFolders.clear();
        }
        QVERIFY2(write("new"), qPrintable(error));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        const std::lock_guard<std::mutex> lock(foldersLock);
        QVERIFY2(syncedFolders.contains(folder), qPrintable(syncedFolders.join(QLatin1Char(' '))));
    }
};

QTEST_GUILESS_MAIN(OstrelCoreFileSyncTest)
#include "ostrel_core_file_sync_test.moc"
