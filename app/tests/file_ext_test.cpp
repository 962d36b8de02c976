#include "common/file_ext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
int fileModeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

constexpr qint64 limit = 1024 * 1024;

QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class FileExtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writeCreatesParentsAndReplaces() {
        QTemporaryDir dir;
        const QString path = dir.filePath("profiles/1.yaml");
        FileExt::safeWriteAsString(path, QStringLiteral("mixed-port: 7890\nname: ü\n"));
        QCOMPARE(read(path), QByteArray("mixed-port: 7890\nname: \xc3\xbc\n"));
        FileExt::safeWriteAsBytes(path, "short");
        QCOMPARE(read(path), QByteArray("short"));
        QCOMPARE(fileModeOf(path), 0600); // profiles and configurations hold secrets
        QCOMPARE(fileModeOf(dir.filePath("profiles")), 0700);
        QCOMPARE(QDir(dir.filePath("profiles")).entryList(QDir::Files | QDir::Hidden), QStringList{"1.yaml"});

        // A path that cannot be written fails with the system's reason and leaves nothing behind.
        QVERIFY(QDir().mkpath(dir.filePath("blocked.yaml")));
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeWriteAsBytes(dir.filePath("blocked.yaml"), "x"));
    }

    void deleteToleratesMissing() {
        QTemporaryDir dir;
        FileExt::safeDelete(dir.filePath("nothing"));
        const QString file = dir.filePath("a/b.txt");
        FileExt::safeWriteAsBytes(file, "x");
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeDelete(dir.filePath("a"))); // not empty
        FileExt::safeDelete(file);
        QVERIFY(!QFile::exists(file));
        FileExt::safeWriteAsBytes(file, "x");
        FileExt::safeDelete(dir.filePath("a"), true);
        QVERIFY(!QFileInfo::exists(dir.filePath("a")));

        // A link goes, what it points to stays.
        FileExt::safeWriteAsBytes(dir.filePath("target"), "keep");
        QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link")));
        FileExt::safeDelete(dir.filePath("link"), true);
        QCOMPARE(read(dir.filePath("target")), QByteArray("keep"));
    }

    // Only a regular file within the limit is read, and nothing waits: a FIFO without a writer, a
    // device and a folder are refused by what the opened file is, a large file by its size alone.
    void readRefusesAllButBoundedRegularFiles() {
        QTemporaryDir dir;
        FileExt::safeWriteAsBytes(dir.filePath("small"), "abc");
        FileExt::safeWriteAsBytes(dir.filePath("four"), "abcd");
        QVERIFY(QFile::link(dir.filePath("small"), dir.filePath("link")));
        QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("device")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        QVERIFY(QDir().mkpath(dir.filePath("folder")));
        QFile huge(dir.filePath("huge"));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(2LL * 1024 * 1024 * 1024)); // sparse: no disk used
        huge.close();

        using Problem = FileRead::Problem;
        const struct {
            const char *name;
            qint64 limit;
            Problem problem;
            QByteArray bytes;
            QString error;
        } cases[] = {
            {"small", 3, Problem::none, "abc", {}},
            {"link", 3, Problem::none, "abc", {}},
            {"four", 3, Problem::tooLarge, {}, QStringLiteral("larger than 3 bytes")},
            {"huge", 16 * 1024 * 1024, Problem::tooLarge, {}, QStringLiteral("larger than 16 MiB")},
            {"fifo", limit, Problem::notRegular, {}, QStringLiteral("not a regular file")},
            {"device", limit, Problem::notRegular, {}, QStringLiteral("not a regular file")},
            {"folder", limit, Problem::notRegular, {}, QStringLiteral("not a regular file")},
            {"missing", limit, Problem::missing, {}, QStringLiteral("No such file or directory")},
            {"dangling", limit, Problem::missing, {}, QStringLiteral("No such file or directory")},
        };
        for (const auto &c : cases) {
            const FileRead read = FileExt::readRegularFile(dir.filePath(c.name), c.limit);
            QVERIFY2(read.problem == c.problem, c.name);
            QCOMPARE(read.bytes, c.bytes);
            QCOMPARE(read.error, c.error);
        }

        // The throwing forms say which file and why; only the lenient one takes a missing file.
        QCOMPARE(FileExt::readBytes(dir.filePath("small"), 3), QByteArray("abc"));
        QCOMPARE(FileExt::readBytesIfPresent(dir.filePath("missing"), 3), std::nullopt);
        try {
            FileExt::readBytesIfPresent(dir.filePath("fifo"), limit);
            QFAIL("a FIFO should be refused");
        } catch (const FileSystemException &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot read %1: not a regular file").arg(dir.filePath("fifo")));
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::readBytes(dir.filePath("missing"), limit));
    }

    void copy() {
        QTemporaryDir dir;
        const QString source = dir.filePath("in/source.yaml");
        const QString target = dir.filePath("out/deep/target.yaml");
        // A missing source is created empty and nothing is copied.
        FileExt::safeCopy(source, target, limit);
        QCOMPARE(read(source), QByteArray());
        QVERIFY(!QFileInfo::exists(target));

        FileExt::safeWriteAsBytes(source, "one");
        FileExt::safeCopy(source, target, limit);
        QCOMPARE(read(target), QByteArray("one"));
        FileExt::safeWriteAsBytes(source, "two");
        FileExt::safeCopy(source, target, limit); // overwrites
        QCOMPARE(read(target), QByteArray("two"));
        QCOMPARE(read(source), QByteArray("two"));
    }

    void copyIsOwnerOnlyAndKeepsTargetOnFailure() {
        QTemporaryDir dir;
        const QString source = dir.filePath("source.yaml");
        const QString target = dir.filePath("target.yaml");
        FileExt::safeWriteAsBytes(source, "secret: 1");
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        // Neither the source's nor the old target's mode carries over.
        FileExt::safeCopy(source, target, limit);
        QCOMPARE(read(target), QByteArray("secret: 1"));
        QCOMPARE(fileModeOf(target), 0600);

        // A source that cannot be read fails the copy and leaves the target and its folder as they were.
        const QString unreadable = dir.filePath("folder");
        QVERIFY(QDir().mkpath(unreadable));
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeCopy(unreadable, target, limit));
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeCopy(QStringLiteral("/proc/self/mem"), target, limit));
        // A FIFO is refused without waiting for a writer, a source over the limit without reading it.
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeCopy(fifo, target, limit));
        QVERIFY(QFile::resize(source, limit + 1));
        QVERIFY_THROWS_EXCEPTION(FileSystemException, FileExt::safeCopy(source, target, limit));
        QCOMPARE(read(target), QByteArray("secret: 1"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"source.yaml", "target.yaml"}));
    }
};

QTEST_GUILESS_MAIN(FileExtTest)
#include "file_ext_test.moc"
