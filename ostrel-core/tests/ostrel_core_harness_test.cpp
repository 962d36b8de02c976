// The core tests' harness on a machine other users share: the locks of the ports it hands out
// never go where another user could plant a link or a file.
#include "core_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class OstrelCoreHarnessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portLocksStayOutOfFoldersOthersCanWrite() {
        if (::geteuid() != 0)
            QSKIP("planting another user's folder needs root");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray base = QFile::encodeName(dir.path());
        // Under the shared name: another user's folder, a link to it, and a folder of this user's
        // that everyone may write.
        const QByteArray foreign = base + "/foreign", link = base + "/link", open = base + "/open";
        QCOMPARE(::mkdir(foreign.constData(), 0700), 0);
        QCOMPARE(::chmod(foreign.constData(), 01777), 0);
        QCOMPARE(::chown(foreign.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(::symlink(foreign.constData(), link.constData()), 0);
        QCOMPARE(::mkdir(open.constData(), 0700), 0);
        QCOMPARE(::chmod(open.constData(), 0777), 0);
        for (const QByteArray &shared : {foreign, link, open}) {
            const QByteArray folder = CoreHarness::portLockFolder(shared);
            QVERIFY2(!folder.isEmpty() && folder != shared, folder.constData());
            struct stat info {};
            QCOMPARE(::lstat(folder.constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
            QCOMPARE(info.st_mode & 077, 0u);
            QVERIFY(QDir().rmdir(QFile::decodeName(folder)));
        }
        QCOMPARE(QDir(QFile::decodeName(foreign)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        // A folder of this user's alone is shared as it is, and made when missing.
        const QByteArray mine = base + "/mine";
        QCOMPARE(CoreHarness::portLockFolder(mine), mine);
        QCOMPARE(CoreHarness::portLockFolder(mine), mine);
        struct stat info {};
        QCOMPARE(::lstat(mine.constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0700u);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreHarnessTest)
#include "ostrel_core_harness_test.moc"
