// The core's private file writer on a full file system: a small tmpfs mounted in a mount namespace
// of the test's own (its files are written from this thread only). Needs root; elsewhere it skips.
#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class OstrelCoreFullDiskTest : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    QString _home;

    QByteArray contentOf(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no private mounts: ") + QString::fromLocal8Bit(std::strerror(errno))));
        _home = _root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(_home));
        QVERIFY2(::mount("tmpfs", QFile::encodeName(_home).constData(), "tmpfs", 0, "size=256k,mode=0700") == 0,
                 std::strerror(errno));
    }
    void cleanupTestCase() {
        if (!_home.isEmpty())
            ::umount2(QFile::encodeName(_home).constData(), MNT_DETACH);
    }

    // A provider file that fits the write buffer and one that does not: the old file stays, no
    // temporary is left, the reason is told; with room again the write goes through.
    void providerFileKeptOnAFullDisk_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("191 bytes") << 191;
        QTest::newRow("40 KB") << 40 * 1024;
    }
    void providerFileKeptOnAFullDisk() {
        QFETCH(int, size);
        const QString folder = _home + QStringLiteral("/providers/1/proxies");
        const QString path = folder + QStringLiteral("/sub.yaml");
        QString error;
        const QByteArray old(3000, 'o');
        QVERIFY2(FileModes::writePrivateFile(_home, path, old, &error), qPrintable(error));

        const QString filler = _home + QStringLiteral("/filler");
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray chunk(4096, 'f');
        while (::write(fd, chunk.constData(), chunk.size()) > 0) {
        }
        ::close(fd);

        const QByteArray next(size, 'n');
        QVERIFY(!FileModes::writePrivateFile(_home, path, next, &error));
        QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
        QCOMPARE(contentOf(path), old);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("sub.yaml")});

        QFile::remove(filler);
        QVERIFY2(FileModes::writePrivateFile(_home, path, next, &error), qPrintable(error));
        QCOMPARE(contentOf(path), next);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreFullDiskTest)
#include "ostrel_core_full_disk_test.moc"
