/*
 * Checks how the preferences store survives good, damaged, blocked and slow storage. Tests build a
 * Preferences object either on a real file in a temporary folder or on scripted open and drop
 * functions, then look at the returned values, the files left behind and the captured log lines.
 * Opening happens during construction: two failed attempts lead to a drop of the old store and a
 * third attempt. The log sink must therefore exist before the Preferences object whose messages
 * are counted. The folder is shared by the tests, so files they leave beside the store have to be
 * removed again.
 */
#include "common/common_print.h"
#include "common/file_ext.h"
#include "database/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Log lines with their levels, as "warning: [APP] text".
struct LogSink {
    QStringList lines;
    LogSink() {
        // An empty console function keeps the expected errors out of the test output.
        commonPrint().setConsole([](const QString &) {});
        commonPrint().setSink([this](const QString &line, LogLevel level) { lines << enumName(level) + QStringLiteral(": ") + line; });
    }
    ~LogSink() {
        commonPrint().setSink({});
        commonPrint().setConsole({});
    }
    QStringList matching(const QString &part) const { return lines.filter(part); }
};

// Open attempts that fail until `failures` have been made.
Preferences::Options flaky(const QString &path, int failures, int *attempts, QList<Preferences::DroppedFile> dropped = {}) {
    Preferences::Options options;
    options.open = [path, failures, attempts]() -> std::shared_ptr<KeyValueStore> {
        // The count before the increment is compared: with failures = 2, the calls seeing 0 and 1
        // throw and the one seeing 2 opens the file.
        if ((*attempts)++ < failures)
            throw MessageException(QStringLiteral("store broken"));
        return KeyValueStore::open(path);
    };
    options.drop = [dropped] { return dropped; };
    return options;
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces existing content. The file is closed on return, so the bytes are on disk before a store
// opens it. A failed QVERIFY leaves only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString storePath() const { return _dir.filePath(QStringLiteral("shared_preferences.json")); }

private Q_SLOTS:
    // Runs before each test function and each data row. Only the store itself is removed, not the
    // files set aside next to it.
    void init() { QFile::remove(storePath()); }

    void roundTripThroughTheFile() {
        LogSink log;
        {
            // The first object is gone at the end of this block, so the second one below can get
            // the values only from the file.
            Preferences prefs(Preferences::fileOptions({storePath()}));
            QVERIFY(prefs.isInitNow());
            QCOMPARE(prefs.getVersionNow(), 0);
            QVERIFY(!prefs.getConfigMapNow());
            Config config;
            QVERIFY(prefs.saveConfigNow(config));
            prefs.setVersionNow(1);
            prefs.saveSystemDnsRecordNow(SystemDnsRecord{QStringLiteral("Wi-Fi"), {QStringLiteral("1.1.1.1")}});
        }
        // Neither the group nor others may read the file. The mask ignores the owner's bits.
        QCOMPARE(QFileInfo(storePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        Preferences again(Preferences::fileOptions({storePath()}));
        QCOMPARE(again.getVersionNow(), 1);
        QCOMPARE(again.getConfigMapNow(), std::optional<Json>(Config{}.toJson()));
        QCOMPARE(again.getSystemDnsRecordNow(),
                 std::optional<SystemDnsRecord>(SystemDnsRecord{QStringLiteral("Wi-Fi"), {QStringLiteral("1.1.1.1")}}));
        again.clearSystemDnsRecordNow();
        QVERIFY(!again.getSystemDnsRecordNow());
        // A normal first start, with no file yet, and a normal reopening must not log at any
        // level.
        QVERIFY(log.lines.isEmpty());
    }

    void unreadableValues() {
        // The file as a whole is valid, so the store opens. The faults are in the nested texts:
        // two hold a list where a map is needed, and "{nope" can't be parsed at all.
        writeFile(storePath(), "{\"config\":\"[1, 2]\",\"dravo_config\":\"{nope\",\"system_dns_record\":\"[]\"}");
        LogSink log;
        Preferences prefs(Preferences::fileOptions({storePath()}));
        QVERIFY(prefs.isInitNow());
        QVERIFY(!prefs.getConfigMapNow());
        QVERIFY(!prefs.getDravoConfigMapNow());
        QVERIFY(!prefs.getSystemDnsRecordNow());
        QCOMPARE(log.matching(QStringLiteral("warning: [APP] getConfigMap error ")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("warning: [APP] getDravoConfigMap error FormatException")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("warning: [APP] getSystemDnsRecord error ")).size(), 1);

        // Clearing works on the key, so a value that can't be read can still be removed.
        prefs.clearDravoConfigNow();
        QVERIFY(!readFile(storePath()).contains("dravo_config"));
    }

    void damagedFileIsSetAsideAndRebuilt() {
        writeFile(storePath(), "{\"config\": \"{}\", broken");
        LogSink log;
        Preferences prefs(Preferences::fileOptions({storePath()}));
        QVERIFY(prefs.isInitNow());
        QVERIFY(prefs.rebuilt());
        // One line for the first attempt and one for the retry. The third attempt, after the drop,
        // succeeds and logs no failure.
        QCOMPARE(log.matching(QStringLiteral("error: [APP] Failed to open the preferences store: FormatException")).size(), 2);
        QCOMPARE(log.matching(QStringLiteral("error: [APP] The preferences store stayed unreadable, rebuilding it")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("warning: [APP] Dropped 1 preferences file(s): [%1]").arg(storePath())).size(), 1);
        // Nothing is salvaged from the damaged text, although its config entry came before the
        // broken part.
        QVERIFY(!prefs.getConfigMapNow());

        // The damaged content is kept beside the new store.
        const QStringList aside = QDir(_dir.path()).entryList({QStringLiteral("shared_preferences.json.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(log.matching(QStringLiteral("info: [APP] Kept the unreadable preferences file %1 as %2")
                                  .arg(storePath(), _dir.filePath(aside.first())))
                     .size(),
                 1);
        QCOMPARE(readFile(_dir.filePath(aside.first())), QByteArray("{\"config\": \"{}\", broken"));
        QVERIFY(prefs.saveConfigNow(Config{}));
        // A leftover here would be counted by the next test that expects exactly one file set
        // aside.
        QFile::remove(_dir.filePath(aside.first()));
    }

    // Anything but a regular file in place of the store is refused at once, never read (a FIFO
    // would block the start until someone writes to it), and so is a file far beyond any store's
    // size, by its size alone; either is set aside like a damaged file.
    void storeThatIsNoRegularFileIsSetAside_data() {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << true << QStringLiteral("preferences file is not a regular file");
        QTest::newRow("2 GiB") << false << QStringLiteral("preferences file is larger than 16 MiB");
    }
    void storeThatIsNoRegularFileIsSetAside() {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        if (fifo) {
            QVERIFY(::mkfifo(QFile::encodeName(storePath()).constData(), 0600) == 0);
        } else {
            QFile huge(storePath());
            // The LL suffix keeps the product out of int, whose largest value is one less than
            // these 2147483648 bytes.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(2LL * 1024 * 1024 * 1024)); // sparse: no disk used
        }
        LogSink log;
        Preferences prefs(Preferences::fileOptions({storePath()}));
        QVERIFY(prefs.isInitNow());
        QVERIFY(prefs.rebuilt());
        QCOMPARE(log.matching(QStringLiteral("Failed to open the preferences store: FormatException")).size(), 2);
        // The reason appears once per failed attempt, so the retry must refuse the file on the
        // same ground.
        QCOMPARE(log.matching(reason).size(), 2);
        // QDir::Files alone lists regular files. A FIFO is listed only with QDir::System.
        const QStringList aside = QDir(_dir.path()).entryList({QStringLiteral("shared_preferences.json.damaged-*")},
                                                              QDir::Files | QDir::System);
        QCOMPARE(aside.size(), 1);
        // What was set aside is the original object: the FIFO is still a FIFO and the large file
        // still a regular one.
        QCOMPARE(QFileInfo(_dir.filePath(aside.first())).isFile(), !fifo);
        QVERIFY(prefs.saveConfigNow(Config{}));
        QVERIFY(QFileInfo(storePath()).isFile());
        QFile::remove(_dir.filePath(aside.first()));
    }

    // The temporary file of a write that was cut short before its rename is removed at the next
    // opening; the store, the files set aside and a copy the user named stay.
    void leftoverWritesGoAtOpening() {
        writeFile(storePath(), "{\"version\":3}");
        const QString leftover = storePath() + QStringLiteral(".k2Jq9Z");
        // "backup" has six characters just like the leftover's suffix, so the length of a suffix
        // is not enough to tell a cut-off write from a user's copy.
        const QStringList kept{storePath() + QStringLiteral(".damaged-20260101-000000"), storePath() + QStringLiteral(".backup")};
        writeFile(leftover, "{\"vers");
        for (const QString &file : kept)
            writeFile(file, "kept");
        LogSink log;
        Preferences prefs(Preferences::fileOptions({storePath()}));
        QCOMPARE(prefs.getVersionNow(), 3);
        QVERIFY(!QFileInfo::exists(leftover));
        for (const QString &file : kept) {
            QCOMPARE(readFile(file), QByteArray("kept"));
            QFile::remove(file);
        }
    }

    void storeThatOpensAfterTheDrop() {
        int attempts = 0;
        LogSink log;
        // Attempts 1 and 2 fail, the drop reports one file, and attempt 3 opens. init() has
        // removed the store, so it starts empty with version 0.
        Preferences prefs(flaky(storePath(), 2, &attempts, {{storePath(), {}}}));
        QCOMPARE(attempts, 3);
        QVERIFY(prefs.isInitNow());
        QVERIFY(prefs.rebuilt());
        QCOMPARE(prefs.getVersionNow(), 0);
        QCOMPARE(log.matching(QStringLiteral("Dropped 1 preferences file(s)")).size(), 1);
    }

    void storeThatNeverOpens() {
        int attempts = 0;
        LogSink log;
        Preferences prefs(flaky(storePath(), 1000, &attempts));
        QCOMPARE(attempts, 3);
        QVERIFY(!prefs.isInitNow());
        // ready() tells that the opening has finished, even without a store, while isInitNow()
        // tells that there is one.
        QVERIFY(prefs.ready());
        QVERIFY(!prefs.rebuilt()); // nothing was there to drop
        QCOMPARE(log.matching(QStringLiteral("warning: [APP] Dropped 0 preferences file(s): []")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("error: [APP] The preferences store is still unreadable after a rebuild")).size(), 1);
        QVERIFY(log.lines.filter(QStringLiteral("Failed to open the preferences store: store broken\n")).size() == 3);

        // Without a store, reads give defaults, saving the config reports false, and setting the
        // version neither throws nor logs.
        const qsizetype before = log.lines.size();
        QVERIFY(!prefs.saveConfigNow(Config{}));
        QVERIFY(!prefs.getConfigMapNow());
        QCOMPARE(prefs.getVersionNow(), 0);
        prefs.setVersionNow(1);
        prefs.clearDravoConfigNow();
        QCOMPARE(log.lines.size(), before); // no warnings for a missing store

        // A later repair that works makes the store available.
        attempts = 1000; // the store opens from now on
        QVERIFY(QCoro::waitFor(prefs.repair()));
        QVERIFY(prefs.isInitNow());
    }

    void slowDropTimesOut() {
        int attempts = 0;
        LogSink log;
        Preferences::Options options = flaky(storePath(), 2, &attempts);
        // The drop takes ten times the allowed 20 ms. It captures nothing, so finishing late can't
        // touch a variable of this test.
        options.drop = [] {
            std::this_thread::sleep_for(200ms);
            return QList<Preferences::DroppedFile>{{QStringLiteral("late"), {}}};
        };
        options.dropTimeout = 20ms;
        Preferences prefs(options);
        QCOMPARE(attempts, 3); // the third attempt is still made
        QVERIFY(prefs.isInitNow());
        // The list that arrives too late doesn't count, so the store is not reported as rebuilt
        // although it opened.
        QVERIFY(!prefs.rebuilt());
        QCOMPARE(log.matching(QStringLiteral("error: [APP] Failed to drop the preferences store: timed out after 20ms")).size(), 1);
    }

    void failedWritesReachTheCaller() {
        LogSink log;
        Preferences prefs(Preferences::fileOptions({storePath()}));
        // The store's folder becomes a file: every write fails.
        QTemporaryDir other;
        const QString blocked = other.filePath(QStringLiteral("dir"));
        writeFile(blocked, "x");
        // The parent of this path is a regular file, so nothing can be created under it. Opening
        // still succeeds, as a store that doesn't exist yet counts as empty.
        Preferences broken(Preferences::fileOptions({blocked + QStringLiteral("/prefs.json")}));
        QVERIFY(broken.isInitNow());
        // The two writers report failure differently: saving the config returns false, setting the
        // version throws.
        QVERIFY(!broken.saveConfigNow(Config{}));
        bool threw = false;
        try {
            broken.setVersionNow(1);
        } catch (const FileSystemException &) {
            threw = true;
        }
        QVERIFY(threw);
        // The failed write must not stay in memory, where a later read would show a version that
        // was never stored.
        QCOMPARE(broken.getVersionNow(), 0);
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"
