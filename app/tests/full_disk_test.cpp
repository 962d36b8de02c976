// Atomic writes on a full file system: the data folder is a small tmpfs mounted in the test's own
// mount namespace (made before any thread starts, so every thread of the test sees it and it goes
// with the process). Needs root; elsewhere the test skips.
//
// A write that does not fit leaves the old file as it was, no temporary file behind, and says so:
// small files (under the 16 KB that Qt buffers) as well as large ones.

#include "action_test_support.h"
#include "console_capture.h"
#include "mount_isolation.h"

#include "common/app_path.h"
#include "common/file_ext.h"
#include "database/key_value_store.h"
#include "database/preferences.h"
#include "profile_and_network/profile_ops.h"
#include "providers/actions/profiles_action.h"
#include "providers/actions/store_action.h"
#include "providers/state/database_cells.h"
#include "l10n/app_localizations.h"
#include "providers/state/settings.h"

#include <desktop_entry.h>

#include <QDir>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace std::chrono_literals;
using test::isolateMounts;
using test::isolation;

namespace {

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writePlain(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.flush());
}

QByteArray pattern(qsizetype size, char first) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(first + i % 23);
    return bytes;
}

} // namespace

class FullDiskTest : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    QString _disk;
    QString _filler;
    FakeClock _clock;

    QString home() const { return _disk + QStringLiteral("/home"); }
    QString files() const { return _disk + QStringLiteral("/files"); }

    // Takes every free block of the file system.
    void fill() {
        const int fd = ::open(QFile::encodeName(_filler).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        QVERIFY(fd >= 0);
        const QByteArray chunk(4096, 'f');
        ssize_t written;
        do
            written = ::write(fd, chunk.constData(), chunk.size());
        while (written > 0);
        const int error = errno;
        ::close(fd);
        QCOMPARE(error, ENOSPC);
    }
    void makeRoom() { QFile::remove(_filler); }
    // What a folder holds besides the filler.
    QStringList entries(const QString &dir) const {
        QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QFileInfo(_filler).fileName());
        return names;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!isolation().isEmpty())
            QSKIP(qPrintable(isolation()));
        _disk = _root.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(_disk));
        QVERIFY2(::mount("tmpfs", QFile::encodeName(_disk).constData(), "tmpfs", 0, "size=512k,mode=0700") == 0,
                 std::strerror(errno));
        _filler = _disk + QStringLiteral("/filler");
        // The private folder lies on another file system, as the user's runtime folder does.
        const QString tmp = _root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(files()) && QDir().mkpath(home()));
        setDirectoryQueries({[this] { return home(); }, [tmp] { return tmp; }, {}, {}, {}});
        setAppClock(&_clock);
    }
    void cleanupTestCase() {
        setAppClock(nullptr);
        if (!_disk.isEmpty())
            ::umount2(QFile::encodeName(_disk).constData(), MNT_DETACH);
    }
    void cleanup() { makeRoom(); }

    // Every atomic writer, for a file that fits Qt's write buffer and one that does not: the
    // failure is thrown with the system's reason, the old file stays, the temporary goes, and
    // with room again the same write succeeds.
    void writersKeepTheOldFile_data() {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("size");
        for (const char *writer : {"bytes", "copy", "desktop entry"}) {
            QTest::addRow("%s, 191 bytes", writer) << QString::fromLatin1(writer) << 191;
            QTest::addRow("%s, 40 KB", writer) << QString::fromLatin1(writer) << 40 * 1024;
        }
    }
    void writersKeepTheOldFile() {
        QFETCH(QString, writer);
        QFETCH(int, size);
        const QString target = files() + QStringLiteral("/target.yaml");
        const QByteArray old = pattern(4000, 'a');
        writePlain(target, old);
        // The copy's source lies outside the full file system.
        const QString source = _root.filePath(QStringLiteral("source"));
        const QByteArray next = pattern(size, 'A');
        writePlain(source, next);
        auto write = [&]() -> QString {
            try {
                if (writer == u"bytes") {
                    FileExt::safeWriteAsBytes(target, next);
                } else if (writer == u"copy") {
                    FileExt::safeCopy(source, target, 64LL * 1024 * 1024);
                } else {
                    QString error;
                    return DesktopEntry::writeFile(target, next, &error) ? QString() : error;
                }
            } catch (const FileSystemException &error) {
                return error.toString();
            }
            return {};
        };

        fill();
        const QString failure = write();
        QVERIFY2(failure.contains(QStringLiteral("No space left on device")), qPrintable(failure));
        QCOMPARE(contentOf(target), old);
        QCOMPARE(entries(files()), QStringList{QStringLiteral("target.yaml")});

        makeRoom();
        QCOMPARE(write(), QString());
        QCOMPARE(contentOf(target), next);
        QCOMPARE(entries(files()), QStringList{QStringLiteral("target.yaml")});
    }

    // Outbound mode set to Direct with the disk full: the settings file keeps every setting (and
    // opens at the next start, so nothing is set aside), the user sees an error notice, and the
    // change is stored once there is room.
    void settingsChangeOnAFullDisk() {
        RecordingCore core;
        NoticeRecorder notices;
        auto container = makeActionContainer(core);
        container->notifier(windowSettingProvider).update([](const WindowProps &p) {
            return p.copyWith([](WindowProps &c) { c.width = 1234; });
        });
        QVERIFY(runTask(preferences().saveConfig(container->read(configProvider))));
        const QString path = appPath().sharedPreferencesStorePaths().first();
        const QByteArray before = contentOf(path);
        QVERIFY(before.size() > 1000 && before.size() < 16 * 1024);

        fill();
        container->notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &c) {
            return c.copyWith([](PatchDravoConfig &p) { p.mode = Mode::direct; });
        });
        container->notifier(storeActionProvider).savePreferencesDebounce();
        {
            ConsoleCapture console;
            _clock.advance(600ms);
            settleEvents();
            QVERIFY2(console.contains(QStringLiteral("Scheduled task FunctionTag.savePreferences failed")), qPrintable(console.lines.join('\n')));
        }
        QCOMPARE(contentOf(path), before);
        QCOMPARE(entries(home()), QStringList{QFileInfo(path).fileName()});
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first().second, MessageLevel::error);
        QVERIFY2(notices.notices.first().first.startsWith(QStringLiteral("FileSystemException: The settings were not saved: Cannot write ")) &&
                     notices.notices.first().first.endsWith(QStringLiteral("shared_preferences.json: No space left on device")),
                 qPrintable(notices.notices.first().first));
        const auto reopened = KeyValueStore::open(path);
        QCOMPARE(Config::fromJson(Json::parse(reopened->getString(QStringLiteral("config"))->toStdString()))
                     .windowProps.width,
                 1234.0);

        makeRoom();
        container->notifier(storeActionProvider).savePreferencesDebounce();
        _clock.advance(600ms);
        settleEvents();
        const auto stored = runTask(preferences().getConfigMap());
        QVERIFY(stored);
        QCOMPARE(Config::fromJson(*stored).patchDravoConfig.mode, Mode::direct);
        QCOMPARE(notices.notices.size(), 1);
    }

    // Updating a small profile and adding a new one with the disk full: the update fails and
    // leaves the profile's file as it was; the add fails and leaves no file for a profile that
    // was never stored. Nothing is left in the profiles folder either way.
    void profilesOnAFullDisk() {
        QHttpServer server;
        server.route(QStringLiteral("/sub"), [] { return QHttpServerResponse("text/yaml", "mode: direct\nproxies: []\n"); });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        const Profile existing{.id = 5, .label = QStringLiteral("p5"),
                               .url = QStringLiteral("http://127.0.0.1:%1/sub").arg(port)};
        const QString existingPath = appPath().getProfilePath(5);
        const QByteArray old = pattern(191, 'a');
        FileExt::safeWriteAsBytes(existingPath, old);
        ProfileFileCheck accept = [](const QString &) -> QCoro::Task<QString> { co_return QString(); };

        fill();
        QVERIFY(awaitError(ProfileExtension::update(existing, accept)).contains(QStringLiteral("No space left on device")));
        QCOMPARE(contentOf(existingPath), old);
        const Profile added = existing.copyWith([](Profile &p) { p.id = 6; });
        QVERIFY(awaitError(ProfileExtension::update(added, accept)).contains(QStringLiteral("No space left on device")));
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(6)));
        QCOMPARE(entries(appPath().profilesPath()), QStringList{QFileInfo(existingPath).fileName()});

        makeRoom();
        runTask(ProfileExtension::update(added, accept));
        QCOMPARE(contentOf(appPath().getProfilePath(6)), QByteArray("mode: direct\nproxies: []\n"));
    }
    // Deleting a profile with the disk full: the database refuses the removal, the user sees an
    // error notice as for a refused save, and the profile stays listed with its file. With room
    // again the same delete goes through.
    void profileDeleteOnAFullDisk() {
        RecordingCore core;
        NoticeRecorder notices;
        auto container = makeActionContainer(core);
        const Profile profile{.id = 9, .label = QStringLiteral("p9")};
        runTask(container->notifier(profilesProvider).putAndWait(profile));
        // The list as the database reads it back, so that no late reading overtakes the delete.
        QTRY_VERIFY([&] {
            const QList<Profile> *stored = container->read(profilesStreamProvider).valueOrNull();
            return stored && stored->size() == 1;
        }());
        const QString file = appPath().getProfilePath(9);
        FileExt::safeWriteAsBytes(file, "proxies: []\n");

        fill();
        runTask(container->notifier(profilesActionProvider).deleteProfile(9));
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first(), std::make_pair(currentAppLocalizations().databaseWriteFailedTip(), MessageLevel::error));
        QCOMPARE(container->read(profilesProvider).size(), 1);
        QVERIFY(QFileInfo::exists(file));

        makeRoom();
        runTask(container->notifier(profilesActionProvider).deleteProfile(9));
        QCOMPARE(notices.notices.size(), 1);
        QVERIFY(container->read(profilesProvider).isEmpty());
        QVERIFY(!QFileInfo::exists(file));
    }
};

int main(int argc, char **argv) {
    // Before QCoreApplication or anything else starts a thread.
    isolation() = isolateMounts(QStringLiteral("needs root to mount a small file system"));
    QCoreApplication app(argc, argv);
    FullDiskTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "full_disk_test.moc"
