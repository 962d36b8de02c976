/*
 * Checks where the app keeps its files and that other users cannot read them: paths below the home
 * folder, the private folder for temporary files and sockets, and the removal of dead sockets.
 * AppPath learns its base folders from DirectoryQueries, so the tests hand it folders inside
 * temporary directories. initTestCase also installs such queries for the whole process, which
 * unixSocketPath() and appPath() later depend on. The slots share _dir and run in declaration
 * order; everyName needs to be the first to use the home folder, because it checks that the folder
 * is made on demand.
 */
#include "common/app_path.h"
#include "common/clock.h"
#include "common/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The lambdas are matched to the fields by position, so they must keep the field order of
// DirectoryQueries. They capture copies and can outlive the arguments. An empty string means that
// the platform has no such directory.
DirectoryQueries queriesFor(const QString &home, const QString &temporary, const QString &downloads = {}) {
    return {[home] { return home; }, [temporary] { return temporary; }, [] { return QString(); },
            [downloads] { return downloads; }};
}

// lstat() looks at a link itself and not at its target. The mask keeps the nine permission bits,
// so 0100600 becomes 0600, and a failed call gives -1, which equals no mode.
int modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QFileDevice::Permissions ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
} // namespace

class AppPathTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString home() const { return _dir.filePath(QStringLiteral("support/Ostrel")); }
    QString temporary() const { return _dir.filePath(QStringLiteral("tmp")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        // Only the temporary folder is made here; everyName expects the home folder to be absent
        // still.
        QDir().mkpath(temporary());
        setDirectoryQueries(queriesFor(home(), temporary()));
    }

    void everyName() {
        const AppPath paths(queriesFor(home(), temporary()));
        const QString h = home();
        QVERIFY(!QFileInfo::exists(h));
        QCOMPARE(paths.homeDirPath(), h);
        QVERIFY(QFileInfo(h).isDir()); // made on first use, before any lock file is taken
        // Masking with the owner bits plus the read bits of group and others, then comparing with
        // the owner bits alone, proves both that the owner has full access and that the others
        // cannot read.
        QCOMPARE(QFileInfo(h).permissions() & (ownerAll | QFileDevice::ReadOther | QFileDevice::ReadGroup), ownerAll);
        QCOMPARE(paths.databasePath(), h + "/database.sqlite");
        QCOMPARE(paths.profilesPath(), h + "/profiles");
        // The identifier needs more than 32 bits, so a narrowing on the way to the file name would
        // show.
        QCOMPARE(paths.getProfilePath(7493582612086784), h + "/profiles/7493582612086784.yaml");
        QCOMPARE(paths.getProvidersRootPath(), h + "/profiles/providers");
        QCOMPARE(paths.getProviderDirPath(7, "rules"), h + "/profiles/providers/7/rules");
        QCOMPARE(paths.getProviderDirPath(7, "proxies"), h + "/profiles/providers/7/proxies");
        QCOMPARE(paths.scriptsDirPath(), h + "/scripts");
        QCOMPARE(paths.getScriptPath(12), h + "/scripts/12.js");
        QCOMPARE(paths.configFilePath(), h + "/config.yaml");
        QCOMPARE(paths.lockFilePath(), h + "/Ostrel.lock");
        QCOMPARE(paths.sharedPreferencesStorePaths(), QStringList{h + "/shared_preferences.json"});
        QCOMPARE(paths.downloadDirPath(), h); // no downloads directory on this "platform"
        QCOMPARE(paths.executableDirPath(), QCoreApplication::applicationDirPath());
        QCOMPARE(paths.executableExtension(), QString());
        QCOMPARE(paths.corePath(), QCoreApplication::applicationDirPath() + "/OstrelCore");

        // The user id in the name keeps users who share one temporary directory apart.
        const QString privateDir = temporary() + "/Ostrel-" + QString::number(::getuid());
        QCOMPARE(paths.privateDirPath(), privateDir);
        const QRegularExpression temp("^" + QRegularExpression::escape(privateDir) + "/temp\\d+[a-z]{8}$");
        const QString tempFile = paths.tempFilePath();
        QVERIFY2(temp.match(tempFile).hasMatch(), qPrintable(tempFile));
        QVERIFY(paths.tempFilePath() != tempFile);
        QVERIFY(paths.linkSocketPath().startsWith(privateDir + "/OstrelLink_"));

        const AppPath withDownloads(queriesFor(home(), temporary(), _dir.filePath("Downloads")));
        QCOMPARE(withDownloads.downloadDirPath(), _dir.filePath("Downloads"));
    }

    void logFileNameUsesLocalDate() {
        // The minute before local midnight: one minute later the same AppPath has to name the next
        // day's file, so the date is read at each call and not kept from construction.
        FakeClock clock(QDateTime(QDate(2026, 3, 5), QTime(23, 59)));
        setAppClock(&clock);
        const AppPath paths(queriesFor(home(), temporary()));
        QCOMPARE(paths.logFileName(), QStringLiteral("Kyv_2026-03-05.log"));
        clock.advance(std::chrono::minutes(1));
        QCOMPARE(paths.logFileName(), QStringLiteral("Kyv_2026-03-06.log"));
        // The fake clock lives in this stack frame, so the app has to let go of it before the slot
        // returns.
        setAppClock(nullptr);
    }

    void providerDirs() {
        const AppPath paths(queriesFor(home(), temporary()));
        paths.ensureProviderDirs(42);
        paths.ensureProviderDirs(42); // again: nothing to do
        QVERIFY(QFileInfo(home() + "/profiles/providers/42/proxies").isDir());
        QVERIFY(QFileInfo(home() + "/profiles/providers/42/rules").isDir());
        // Joined below providers/42, "../../x" would climb to profiles/x, outside the provider's
        // folder.
        QVERIFY_THROWS_EXCEPTION(AppException, paths.getProviderDirPath(42, "../../x"));
    }

    void existingHomeIsClosedToOthers() {
        QTemporaryDir dir;
        const QString h = dir.filePath("Ostrel");
        // QVERIFY inside the lambda leaves only the lambda; a file that was not created then shows
        // up when chmod fails below.
        const auto write = [](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        QVERIFY(QDir().mkpath(h + "/profiles/providers/3/rules"));
        write(h + "/profiles/3.yaml");
        write(h + "/database.sqlite");
        write(dir.filePath("outside.txt"));
        QVERIFY(QFile::link(dir.filePath("outside.txt"), h + "/link"));
        for (const QString &path : QStringList{h, h + "/profiles", h + "/profiles/providers/3/rules"})
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        for (const QString &path : QStringList{h + "/profiles/3.yaml", h + "/database.sqlite", dir.filePath("outside.txt")})
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        const AppPath paths(queriesFor(h, temporary()));
        // Asking for the home path is what tightens the existing tree, so it has to come before
        // the mode checks. Folders end at 0700 and files at 0600.
        QCOMPARE(paths.homeDirPath(), h);
        for (const QString &path : QStringList{h, h + "/profiles", h + "/profiles/providers/3/rules"})
            QVERIFY2(modeOf(path) == 0700, qPrintable(path));
        QCOMPARE(modeOf(h + "/profiles/3.yaml"), 0600);
        QCOMPARE(modeOf(h + "/database.sqlite"), 0600);
        QCOMPARE(modeOf(dir.filePath("outside.txt")), 0644); // a link is not followed

        // Folders made later are owner-only from the start.
        paths.ensureProviderDirs(4);
        QCOMPARE(modeOf(h + "/profiles/providers/4"), 0700);
        QCOMPARE(modeOf(h + "/profiles/providers/4/proxies"), 0700);
    }

    void privateFolderIsOursAlone() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("Ostrel-" + QString::number(::getuid()));
        // Ours but open to others: tightened.
        QDir().mkpath(folder);
        QFile::setPermissions(folder, ownerAll | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QCOMPARE(AppPath(queriesFor(home(), dir.path())).privateDirPath(), folder);
        QCOMPARE(QFileInfo(folder).permissions() & (ownerAll | QFileDevice::ReadOther | QFileDevice::ExeOther), ownerAll);

        // Something else in its place: refused.
        QDir(folder).removeRecursively();
        // The link is made first and its target afterwards, so it leads to a real folder of the
        // same user and must still be refused.
        QVERIFY(QFile::link(dir.filePath("elsewhere"), folder));
        QDir().mkpath(dir.filePath("elsewhere"));
        QVERIFY_THROWS_EXCEPTION(AppException, AppPath(queriesFor(home(), dir.path())).privateDirPath());
        QFile::remove(folder);
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY_THROWS_EXCEPTION(AppException, AppPath(queriesFor(home(), dir.path())).tempFilePath());
    }

    // The private folder lives in the user's runtime folder when that is usable, else in the
    // shared temporary directory; the platform's runtime folder is $XDG_RUNTIME_DIR.
    void privateFolderPrefersTheRuntimeFolder_data() {
        QTest::addColumn<QString>("runtime"); // relative to a fresh folder; "-" for unset
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("used");
        QTest::newRow("runtime folder of ours") << "run" << 0700 << true;
        QTest::newRow("unset") << "-" << 0 << false;
        QTest::newRow("open to others") << "run" << 0755 << false;
        QTest::newRow("missing") << "gone" << 0 << false;
        QTest::newRow("relative") << "relative" << 0 << false;
    }
    void privateFolderPrefersTheRuntimeFolder() {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, used);
        QTemporaryDir dir;
        const QString temporaryDir = dir.filePath("tmp");
        QDir().mkpath(temporaryDir);
        QString value;
        if (runtime == "relative") {
            value = "run";
        } else if (runtime != "-") {
            value = dir.filePath(runtime);
            // A mode of 0 means that the folder is not created, so the variable names a path that
            // does not exist.
            if (mode) {
                QDir().mkpath(value);
                QVERIFY(::chmod(QFile::encodeName(value).constData(), mode) == 0);
            }
        }
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        if (runtime == "-")
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
        DirectoryQueries queries = queriesFor(home(), temporaryDir);
        queries.runtimeDirectory = DirectoryQueries::platform().runtimeDirectory;
        const QString seen = queries.runtimeDirectory();
        QString privateDir;
        // An exception is swallowed so that the environment is restored first; it still shows
        // below, because privateDir stays empty and differs from the expected path. For the same
        // reason the comparisons wait until after the restore.
        try {
            privateDir = AppPath(queries).privateDirPath();
        } catch (...) {
        }
        // A null array means the variable was unset, which differs from set but empty.
        if (saved.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", saved);

        // The query hands on the variable as it is, even when relative or missing; rejecting it is
        // left to AppPath.
        QCOMPARE(seen, value);
        // The runtime folder belongs to one user, so the name there needs no user id.
        const QString expected = used ? QString(value + "/Ostrel") : QString(temporaryDir + "/Ostrel-" + QString::number(::getuid()));
        QCOMPARE(privateDir, expected);
        QCOMPARE(QFileInfo(expected).permissions() & (ownerAll | QFileDevice::ReadOther | QFileDevice::ReadGroup), ownerAll);
        QCOMPARE(QFileInfo::exists(temporaryDir + "/Ostrel-" + QString::number(::getuid())), !used);
    }

    void missingDirectoryFailsItsPaths() {
        const AppPath paths(queriesFor(QString(), temporary()));
        QVERIFY_THROWS_EXCEPTION(AppException, paths.homeDirPath());
        QVERIFY_THROWS_EXCEPTION(AppException, paths.databasePath());
        QVERIFY_THROWS_EXCEPTION(AppException, paths.lockFilePath());
        QCOMPARE(paths.corePath(), QCoreApplication::applicationDirPath() + "/OstrelCore"); // needs no query
        QVERIFY(!paths.tempFilePath().isEmpty());
    }

    void socketPathIsFixedPerProcess() {
        const QString path = unixSocketPath();
        const QRegularExpression pattern("^" + QRegularExpression::escape(temporary()) + "/Ostrel-\\d+/OstrelSocket_(\\d{1,4})\\.sock$");
        const auto match = pattern.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        QVERIFY(match.captured(1).toInt() <= 9999);
        QCOMPARE(unixSocketPath(), path);
        QVERIFY(QFileInfo(path).absolutePath() == appPath().privateDirPath());
        // sun_path has 108 bytes on Linux including the closing zero, and the limit counts encoded
        // bytes, not characters.
        QVERIFY(path.toUtf8().size() < 108); // fits a Unix socket address
    }

    // Sockets left by crashed runs go; a socket something listens on, other files and other names stay.
    void staleSocketsAreRemoved() {
        QTemporaryDir dir;
        // bind() creates the socket file and close() does not delete it, which is how a crashed
        // run is imitated. With listening set, the open descriptor is returned and the caller must
        // close it.
        auto bound = [&](const QString &name, bool listening) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(dir.filePath(name));
            std::memcpy(address.sun_path, path.constData(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                qFatal("bind failed");
            if (listening) {
                ::listen(fd, 1);
                return fd;
            }
            ::close(fd); // the file stays, as after a crash
            return -1;
        };
        bound(QStringLiteral("OstrelSocket_17.sock"), false);
        bound(QStringLiteral("OstrelLink_abc.sock"), false);
        const int live = bound(QStringLiteral("OstrelSocket_18.sock"), true);
        bound(QStringLiteral("other.sock"), false);
        QFile plain(dir.filePath(QStringLiteral("OstrelSocket_19.sock")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QStringList removed = removeStaleSockets(dir.path());
        // Sorting makes the comparison independent of the order of removal; OstrelLink comes
        // before OstrelSocket.
        removed.sort();
        QCOMPARE(removed, (QStringList{dir.filePath(QStringLiteral("OstrelLink_abc.sock")),
                                       dir.filePath(QStringLiteral("OstrelSocket_17.sock"))}));
        // Qt lists sockets only with QDir::System, so without it OstrelSocket_18.sock and
        // other.sock would be missing from the result.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"OstrelSocket_18.sock", "OstrelSocket_19.sock", "other.sock"}));
        ::close(live);
    }
};

QTEST_GUILESS_MAIN(AppPathTest)
#include "app_path_test.moc"
