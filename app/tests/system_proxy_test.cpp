#include "manager/system_proxy.h"
#include "providers/state/settings.h"
#include "providers/state/runtime.h"
#include "providers/container.h"

#include "common/common_print.h"
#include "console_capture.h"
#include "database/preferences.h"
#include "fake_program.h"
#include "task_test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace SystemProxyCommands;

namespace {

// A gsettings stand-in keeping each key in a file of its own; "fail-get" or "fail-set" beside it
// makes that operation exit with 1 ("fail-get <schema> <key>" only reading that key fail), "slow"
// delays every call a little.
const QString fakeGsettings = QStringLiteral(
    "d=\"$(dirname \"$0\")\"; store=\"$d/store\"; mkdir -p \"$store\"\n"
    "[ -f \"$d/slow\" ] && sleep 0.05\n"
    "case \"$1\" in\n"
    "get) [ -f \"$d/fail-get\" ] && exit 1; [ -f \"$d/fail-get $2 $3\" ] && exit 1; if [ -f \"$store/$2 $3\" ]; then cat \"$store/$2 $3\"; else echo \"''\"; fi ;;\n"
    "set) [ -f \"$d/fail-set\" ] && exit 1; printf '%s\\n' \"$4\" > \"$store/$2 $3\" ;;\n"
    "esac\n");

const QString http = QStringLiteral("org.gnome.system.proxy.http");
const QString https = QStringLiteral("org.gnome.system.proxy.https");
const QString socks = QStringLiteral("org.gnome.system.proxy.socks");
const QString proxySchema = QStringLiteral("org.gnome.system.proxy");

// Members are built in the order written: the folder first, then the programs inside it, then the
// preferences and the record path that lie beside them.
struct ProxyFixture {
    QTemporaryDir tmp;
    FakePrograms fakes{tmp.path() + QStringLiteral("/bin dir 'x'")};
    QString gsettings = fakes.add(QStringLiteral("gsettings"), fakeGsettings);
    Preferences prefs{Preferences::fileOptions({tmp.path() + QStringLiteral("/prefs.json")})};
    CommandRunner runner;

    QString recordPath = tmp.path() + QStringLiteral("/system_proxy_record.json");

    // The record's own file, with the preference store where earlier versions kept it.
    SystemProxyRecordStore store() {
        // The preference store can be read and cleared here but has no write callback, so new
        // records go to the file. The callbacks capture this fixture, which must outlive each
        // proxy made from it.
        return SystemProxyRecordStore::file(recordPath, {.read = [this] { return prefs.getSystemProxyRecordNow(); },
                                                         .write = {},
                                                         .clear = [this] { prefs.clearSystemProxyRecordNow(); }});
    }
    bool recorded() const { return QFileInfo::exists(recordPath); }
    SystemProxy make(SystemProxyTools tools = {}) {
        if (tools.gsettings.isEmpty() && tools.kwriteconfig.isEmpty())
            tools.gsettings = gsettings;
        return SystemProxy(tools, runner, store());
    }
    // Returns the text as the tool would print it, so strings keep their single quotes. A key
    // without a file gives an empty string here, while the script's "get" prints '' for it.
    QString value(const QString &schema, const QString &key) {
        QFile file(fakes.dir() + QStringLiteral("/store/") + schema + QLatin1Char(' ') + key);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    void setValue(const QString &schema, const QString &key, const QString &value) {
        QDir().mkpath(fakes.dir() + QStringLiteral("/store"));
        QFile file(fakes.dir() + QStringLiteral("/store/") + schema + QLatin1Char(' ') + key);
        file.open(QIODevice::WriteOnly);
        file.write(value.toUtf8() + "\n");
    }
    // Creates an empty file or removes it; the script tests for its existence. The name may hold
    // spaces, as in "fail-get <schema> <key>".
    void flag(const QString &name, bool on) {
        QFile file(fakes.dir() + QLatin1Char('/') + name);
        if (on) {
            file.open(QIODevice::WriteOnly);
        } else {
            file.remove();
        }
    }
    // The user's own manual proxy, with credentials for it.
    void setUserProxy() {
        // The mode is 'auto' so that a restored value differs from both the 'manual' of a start
        // and the 'none' of a proxy that was switched off.
        setValue(proxySchema, QStringLiteral("mode"), QStringLiteral("'auto'"));
        setValue(proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['corp.example']"));
        setValue(http, QStringLiteral("host"), QStringLiteral("'proxy.corp'"));
        setValue(http, QStringLiteral("port"), QStringLiteral("3128"));
        setValue(http, QStringLiteral("use-authentication"), QStringLiteral("true"));
        setValue(http, QStringLiteral("authentication-user"), QStringLiteral("'alice'"));
    }
    // A failed comparison in here returns from this helper and marks the test as failed, but the
    // calling test goes on with its next line.
    void checkUserProxy() {
        QCOMPARE(value(proxySchema, QStringLiteral("mode")), QStringLiteral("'auto'"));
        QCOMPARE(value(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['corp.example']"));
        QCOMPARE(value(http, QStringLiteral("host")), QStringLiteral("'proxy.corp'"));
        QCOMPARE(value(http, QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(value(http, QStringLiteral("use-authentication")), QStringLiteral("true"));
        QCOMPARE(value(http, QStringLiteral("authentication-user")), QStringLiteral("'alice'"));
        // The user's settings leave this key unset, which reads as an empty string. It becomes ''
        // once a restore has written the recorded value, so this check holds after a restore and
        // not before the first one.
        QCOMPARE(value(socks, QStringLiteral("host")), QStringLiteral("''"));
    }
};

// The real gsettings on a keyfile backend in a private configuration folder, run in a UTF-8 locale
// as the client runs it. The folder and backend are set for this process while the guard lives.
struct RealGsettings {
    QTemporaryDir tmp;
    QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    // Both old values are taken by member initializers, which run before the constructor body
    // overwrites the variables.
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QByteArray oldBackend = qgetenv("GSETTINGS_BACKEND");

    RealGsettings() {
        // Set in the environment of the test process because the tools it starts later inherit it
        // from there; run() copies it at each call.
        qputenv("XDG_CONFIG_HOME", tmp.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    ~RealGsettings() {
        for (const auto &[name, value] : {std::pair{"XDG_CONFIG_HOME", oldConfig}, std::pair{"GSETTINGS_BACKEND", oldBackend}}) {
            // An unset variable reads as empty, so it is removed again and not left behind with an
            // empty value.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // Empty when the tool or the proxy schema is missing.
    QString missing() {
        if (program.isEmpty())
            return QStringLiteral("gsettings is not installed (scripts/setup installs it)");
        set(proxySchema, QStringLiteral("mode"), QStringLiteral("'auto'"));
        // Writes a value and reads it back: without the schema the tool prints nothing to standard
        // output and the comparison fails. On success the mode stays 'auto', and the tests that
        // follow count on that as the user's starting value.
        if (get(proxySchema, QStringLiteral("mode")) != QStringLiteral("'auto'"))
            return QStringLiteral("the org.gnome.system.proxy schema is not installed");
        return {};
    }
    // Ignores the exit code, so a failed call shows up as empty output. The output is trimmed
    // because the tool ends it with a newline.
    QString run(const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // In a plain C locale the tool could not print characters beyond ASCII unchanged, and
        // comparing such values would fail.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString get(const QString &schema, const QString &key) { return run({QStringLiteral("get"), schema, key}); }
    void set(const QString &schema, const QString &key, const QString &value) { run({QStringLiteral("set"), schema, key, value}); }
    SystemProxyTools tools() const { return {.gsettings = program}; }
    // Has no older place to read a record from. Each call gives a new store on the same file, so a
    // second proxy finds what the first one left.
    SystemProxyRecordStore store() const { return SystemProxyRecordStore::file(recordPath()); }
    QString recordPath() const { return tmp.filePath(QStringLiteral("record.json")); }
};

// Drops the "get" calls and keeps the order of the rest, since a start or a stop reads settings as
// well as writing them.
QList<QStringList> setCalls(const QList<QStringList> &calls) {
    QList<QStringList> sets;
    for (const QStringList &call : calls) {
        if (call.value(0) == QStringLiteral("set"))
            sets.append(call);
    }
    return sets;
}

} // namespace

class SystemProxyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gvariantLiteralsCannotBeBrokenOutOf() {
        // The quote gets a backslash before it and the backslash is doubled, so a'b\c becomes
        // 'a\'b\\c' and the literal ends at its own last quote.
        QCOMPARE(gvariantString(QStringLiteral("a'b\\c")), QStringLiteral("'a\\'b\\\\c'"));
        QCOMPARE(gvariantString(QStringLiteral("x\ny")), QStringLiteral("'x\\u000ay'"));
        // An empty list has no element to take a type from, so it is written with its type, an
        // array of strings.
        QCOMPARE(gvariantStringList({}), QStringLiteral("@as []"));
        QCOMPARE(gvariantStringList({QStringLiteral("localhost"), QStringLiteral("*.local")}),
                 QStringLiteral("['localhost', '*.local']"));
    }

    void startRecordsTheUserSettingsThenStopRestoresThem() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.startProxy(7890, {QStringLiteral("localhost"), QStringLiteral("it's")})));
        const QList<QStringList> sets = setCalls(f.fakes.calls(QStringLiteral("gsettings")));
        // The order is part of the contract. Hosts, ports, bypass list and credentials come first
        // and the mode last, so the desktop does not switch to manual while an address is still
        // missing or old. That is 6 + 1 + 2 + 1 = 10 writes, the number the manager test counts
        // with.
        const QList<QStringList> expected{
            {"set", http, "host", "'127.0.0.1'"},  {"set", http, "port", "7890"},
            {"set", https, "host", "'127.0.0.1'"}, {"set", https, "port", "7890"},
            {"set", socks, "host", "'127.0.0.1'"}, {"set", socks, "port", "7890"},
            {"set", proxySchema, "ignore-hosts", "['localhost', 'it\\'s']"},
            // The credentials of the user's own proxy are not sent to the local port.
            {"set", http, "use-authentication", "false"}, {"set", http, "authentication-user", "''"},
            {"set", proxySchema, "mode", "'manual'"},
        };
        QCOMPARE(sets, expected);
        QVERIFY(f.recorded());
        // The record is a file of its own, owner-only, not part of the settings.
        const QFileDevice::Permissions mode = QFile::permissions(f.recordPath);
        QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // In Qt's permission flags 0x70 covers the group and 0x07 the others.
        QCOMPARE(int(mode & 0x77), 0); // nothing for the group or others
        QVERIFY(!f.prefs.getSystemProxyRecordNow().has_value());

        // A port change while running re-applies without recording the proxy's own values.
        QVERIFY(runTask(proxy.startProxy(7891, {})));
        QCOMPARE(f.value(https, QStringLiteral("port")), QStringLiteral("7891"));

        // Drops the calls of both starts, so the list below begins with the stop's first write.
        f.fakes.clearCalls(QStringLiteral("gsettings"));
        QVERIFY(runTask(proxy.stopProxy()));
        const QList<QStringList> restores = setCalls(f.fakes.calls(QStringLiteral("gsettings")));
        // A stop goes the other way round from a start: the mode comes first, so the desktop
        // leaves the local port before the addresses behind it change.
        QCOMPARE(restores.first(), (QStringList{"set", proxySchema, "mode", "'auto'"}));
        f.checkUserProxy();
        QVERIFY(!f.recorded());
    }

    void stopWithoutARecordLeavesTheUsersProxyAlone() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.stopProxy()));
        // Not even a read is made: without a record the stop ends at once, and the user's proxy
        // cannot be mistaken for the client's.
        QVERIFY(f.fakes.calls(QStringLiteral("gsettings")).isEmpty());
    }

    void aRecordLeftByACrashIsRestoredByTheNextRun() {
        ProxyFixture f;
        f.setUserProxy();
        {
            // Leaves its scope without a stop, which stands for the crash. The 'manual' mode below
            // shows that destroying the object restores nothing.
            SystemProxy crashed = f.make();
            QVERIFY(runTask(crashed.startProxy(7890, {})));
        }
        QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
        // The settings file is damaged and rebuilt meanwhile: the record is not in it.
        QFile damaged(f.tmp.path() + QStringLiteral("/prefs.json"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("\x01{not json");
        damaged.close();
        Preferences rebuilt(Preferences::fileOptions({damaged.fileName()}));
        // Shows that the damage was noticed and the store made anew; without it the test would not
        // prove that the record outlives such a rebuild.
        QVERIFY(rebuilt.rebuilt());
        SystemProxy next = f.make();
        QVERIFY(runTask(next.stopProxy()));
        f.checkUserProxy();
        QVERIFY(!f.recorded());
    }

    void aRecordAnEarlierVersionKeptInTheSettingsIsRestored() {
        ProxyFixture f;
        f.setUserProxy();
        QList<DesktopProxyValue> user;
        // Builds a record by hand. proxyValues gives the keys a start would write, and each copy
        // has its value replaced by the user's current one, so the port and the empty bypass list
        // passed here do not reach the record.
        for (DesktopProxyValue value : proxyValues({.gsettings = f.gsettings}, 7890, {})) {
            const QString current = f.value(value.group, value.key);
            value.value = current.isEmpty() ? QStringLiteral("''") : current; // as the tool prints an unset key
            user.append(value);
        }
        f.prefs.saveSystemProxyRecordNow(recordToJson(user));
        // Puts the desktop in the state a start leaves as far as the mode goes; the other keys
        // still hold the user's values.
        f.setValue(proxySchema, QStringLiteral("mode"), QStringLiteral("'manual'"));
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.stopProxy()));
        f.checkUserProxy();
        // The old record must be cleared once it is used, or a later stop would restore the same
        // values again.
        QVERIFY(!f.prefs.getSystemProxyRecordNow().has_value());
    }

    // A record that is no regular file, or far larger than any record, is reported and ignored
    // without waiting on it or reading it whole, so a stop has nothing to restore. (The client's
    // end-to-end test starts and stops over such a record.)
    void aRecordThatIsNoRegularFileIsIgnored_data() {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << true << QStringLiteral("not a regular file");
        QTest::newRow("2 GiB") << false << QStringLiteral("larger than 1 MiB");
    }
    void aRecordThatIsNoRegularFileIsIgnored() {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        ProxyFixture f;
        f.setUserProxy();
        if (fifo) {
            // Opening a FIFO for reading waits until something opens it for writing, so a store
            // that opened it like a normal file would hang here.
            QCOMPARE(::mkfifo(QFile::encodeName(f.recordPath).constData(), 0600), 0);
        } else {
            QFile huge(f.recordPath);
            // The product is 2147483648, one more than a 32-bit int can hold, so the first factor
            // has to be a long long.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(2LL * 1024 * 1024 * 1024)); // sparse: no disk used
        }
        // Starts before the proxy is made, so a message from its construction or from the stop is
        // caught either way.
        ConsoleCapture console;
        SystemProxy proxy = f.make();
        // Nothing to restore: the user's settings stay as they are.
        QVERIFY(runTask(proxy.stopProxy()));
        QVERIFY2(console.has(QStringLiteral("The system proxy record %1 is unreadable: %2").arg(f.recordPath, reason)),
                 qPrintable(console.lines.join(QLatin1Char('\n'))));
        QVERIFY(f.fakes.calls(QStringLiteral("gsettings")).isEmpty());
    }

    void failuresChangeNothingOrKeepTheRecord() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        // Valid ports run from 1 to 65535, and these are the two values just outside. They are
        // turned down before any setting is read, so the log stays empty.
        for (int port : {0, 65536})
            QVERIFY(!runTask(proxy.startProxy(port, {})));
        QVERIFY(f.fakes.calls(QStringLiteral("gsettings")).isEmpty());

        // Unreadable settings: nothing is recorded and nothing written.
        f.flag(QStringLiteral("fail-get"), true);
        QVERIFY(!runTask(proxy.startProxy(7890, {})));
        QVERIFY(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).isEmpty());
        QVERIFY(!f.recorded());
        f.flag(QStringLiteral("fail-get"), false);

        // A record that cannot be stored (a file stands where its folder must be): nothing changes.
        QFile blocker(f.tmp.path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SystemProxy unrecorded(SystemProxyTools{.gsettings = f.gsettings}, f.runner,
                               SystemProxyRecordStore::file(blocker.fileName() + QStringLiteral("/record.json")));
        // The record is stored before the first write. A start that went on without one could not
        // be undone, so it gives up here, after reading but before changing a key.
        QVERIFY(!runTask(unrecorded.startProxy(7890, {})));
        QVERIFY(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).isEmpty());

        // A failed restore keeps the record for the next attempt.
        QVERIFY(runTask(proxy.startProxy(7890, {})));
        // Makes writes fail while reads still work, so the stop finds its record and the current
        // values but cannot put the old ones back.
        f.flag(QStringLiteral("fail-set"), true);
        QVERIFY(!runTask(proxy.stopProxy()));
        QVERIFY(f.recorded());
        f.flag(QStringLiteral("fail-set"), false);
        QVERIFY(runTask(proxy.stopProxy()));
        f.checkUserProxy();

        // With no tool for either desktop a start reports failure by its return value.
        SystemProxy none(SystemProxyTools{}, f.runner, f.store());
        QVERIFY(!runTask(none.startProxy(7890, {})));
    }

    // One key that cannot be read: every other key is restored, the mode switch first, the key
    // is named, and the record stays until a later restore reaches that key too.
    void anUnreadableKeyLeavesTheOthersRestored() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.startProxy(7890, {})));
        const QString unreadable = QStringLiteral("fail-get ") + http + QStringLiteral(" host");
        // Raised after the start, because a start has to read each key to record it and would fail
        // as a whole.
        f.flag(unreadable, true);
        f.fakes.clearCalls(QStringLiteral("gsettings"));
        {
            ConsoleCapture console;
            // Reports failure although the other keys came back, so the caller can tell that the
            // restore is not complete.
            QVERIFY(!runTask(proxy.stopProxy()));
            QVERIFY2(console.contains(QStringLiteral("Could not restore 1 desktop proxy setting(s) that could not be read: ") + http
                                      + QStringLiteral(" host")),
                     qPrintable(console.lines.join(u'\n')));
        }
        QCOMPARE(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).first(), (QStringList{"set", proxySchema, "mode", "'auto'"}));
        // A restore looks at a key's current value before it writes, to see whether the client's
        // value is still there. This one could not be read, so it keeps the local address.
        QCOMPARE(f.value(http, QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(f.value(http, QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(f.value(socks, QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(f.value(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['corp.example']"));
        QVERIFY(f.recorded());

        f.flag(unreadable, false);
        QVERIFY(runTask(proxy.stopProxy()));
        f.checkUserProxy();
        QVERIFY(!f.recorded());
    }

    // The switch itself cannot be read back: the desktop is left with no proxy, never pointing at
    // the port, and the log says why; the other keys come back and the record stays.
    void anUnreadableSwitchLeavesNoProxy_data() {
        QTest::addColumn<bool>("kde");
        QTest::newRow("gsettings mode") << false;
        QTest::newRow("kioslaverc ProxyType") << true;
    }
    void anUnreadableSwitchLeavesNoProxy() {
        QFETCH(bool, kde);
        ProxyFixture f;
        f.setUserProxy();
        // kioslaverc as one file per key; reading ProxyType fails while "fail-ProxyType" exists.
        const QString read = f.fakes.add(QStringLiteral("kreadconfig"),
                                         QStringLiteral("d=\"$(dirname \"$0\")\"; [ -f \"$d/fail-$6\" ] && exit 1\n"
                                                        "[ -f \"$d/kde/$6\" ] && cat \"$d/kde/$6\"; exit 0"));
        // The arguments are --file, kioslaverc, --group, the group's name and --key, so $6 is the
        // key and $7 the value or --delete. Deleting removes the key's file, and the reader then
        // prints nothing for it.
        const QString write = f.fakes.add(QStringLiteral("kwriteconfig"),
                                          QStringLiteral("f=\"$(dirname \"$0\")/kde/$6\"; mkdir -p \"$(dirname \"$f\")\"\n"
                                                         "if [ \"$7\" = --delete ]; then rm -f \"$f\"; else printf '%s\\n' \"$7\" > \"$f\"; fi"));
        SystemProxy proxy = kde ? f.make({.kreadconfig = read, .kwriteconfig = write}) : f.make();
        QVERIFY(runTask(proxy.startProxy(7890, {})));
        // Raised after the start, which needs to read the switch for its record. From here on the
        // stop cannot tell whether the mode is the client's or one the user chose since.
        f.flag(kde ? QStringLiteral("fail-ProxyType") : QStringLiteral("fail-get ") + proxySchema + QStringLiteral(" mode"), true);
        ConsoleCapture console;
        QVERIFY(!runTask(proxy.stopProxy()));
        QVERIFY2(console.contains(QStringLiteral("The desktop proxy is switched off: its mode (")),
                 qPrintable(console.lines.join(u'\n')));
        if (kde) {
            QFile type(f.fakes.dir() + QStringLiteral("/kde/ProxyType"));
            QVERIFY(type.open(QIODevice::ReadOnly));
            QCOMPARE(type.readAll().trimmed(), QByteArray("0"));
            // The user had no such key before the start, so bringing it back means deleting it.
            QVERIFY(!QFileInfo::exists(f.fakes.dir() + QStringLiteral("/kde/httpProxy")));
        } else {
            // Neither the recorded 'auto' nor the client's 'manual': a switch that cannot be read
            // is turned off.
            QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
            QCOMPARE(f.value(http, QStringLiteral("host")), QStringLiteral("'proxy.corp'"));
            QCOMPARE(f.value(http, QStringLiteral("authentication-user")), QStringLiteral("'alice'"));
        }
        QVERIFY(f.recorded());
    }

    void kdeSettingsAreRecordedAndRestored() {
        ProxyFixture f;
        // kioslaverc as one file per key; only ProxyType is set (the user had no proxy).
        const QString read = f.fakes.add(QStringLiteral("kreadconfig"),
                                         QStringLiteral("f=\"$(dirname \"$0\")/kde/$6\"; [ -f \"$f\" ] && cat \"$f\"; exit 0"));
        const QString write = f.fakes.add(QStringLiteral("kwriteconfig"),
                                          QStringLiteral("f=\"$(dirname \"$0\")/kde/$6\"; mkdir -p \"$(dirname \"$f\")\"\n"
                                                         "if [ \"$7\" = --delete ]; then rm -f \"$f\"; else printf '%s\\n' \"$7\" > \"$f\"; fi"));
        QDir().mkpath(f.fakes.dir() + QStringLiteral("/kde"));
        QFile proxyType(f.fakes.dir() + QStringLiteral("/kde/ProxyType"));
        QVERIFY(proxyType.open(QIODevice::WriteOnly));
        proxyType.write("0\n");
        proxyType.close();
        SystemProxy proxy = f.make({.kreadconfig = read, .kwriteconfig = write});
        // NoProxyFor is one comma-separated value, so an entry that itself holds a comma cannot be
        // written there. "a,b" is left out and the other two give "*.local,x".
        QVERIFY(runTask(proxy.startProxy(7890, {QStringLiteral("a,b"), QStringLiteral("*.local"), QStringLiteral("x")})));
        const QStringList prefix{"--file", "kioslaverc", "--group", "Proxy Settings", "--key"};
        const QList<QStringList> writes = f.fakes.calls(QStringLiteral("kwriteconfig"));
        QCOMPARE(writes, (QList<QStringList>{prefix + QStringList{"httpProxy", "http://127.0.0.1 7890"},
                                             prefix + QStringList{"httpsProxy", "http://127.0.0.1 7890"},
                                             prefix + QStringList{"socksProxy", "socks://127.0.0.1 7890"},
                                             prefix + QStringList{"NoProxyFor", "*.local,x"},
                                             prefix + QStringList{"ProxyType", "1"}}));
        f.fakes.clearCalls(QStringLiteral("kwriteconfig"));
        QVERIFY(runTask(proxy.stopProxy()));
        // The exact reverse of the start. ProxyType gets its recorded 0 back first, and the four
        // keys that were unset are deleted, not written as empty values.
        QCOMPARE(f.fakes.calls(QStringLiteral("kwriteconfig")),
                 (QList<QStringList>{prefix + QStringList{"ProxyType", "0"}, prefix + QStringList{"NoProxyFor", "--delete"},
                                     prefix + QStringList{"socksProxy", "--delete"},
                                     prefix + QStringList{"httpsProxy", "--delete"},
                                     prefix + QStringList{"httpProxy", "--delete"}}));
    }

    void managerAppliesChangedStatesInOrderAndExitWaits() {
        ProxyFixture f;
        f.setUserProxy();
        // Each call now takes at least 50 ms, so work is still queued when the next states arrive
        // and their order is really tested.
        f.flag(QStringLiteral("slow"), true);
        SystemProxy proxy = f.make();
        ProxyManager manager(&proxy);
        // The system proxy setting is on in both states, so what changes between them is whether
        // the client runs.
        const ProxyState off{.isStart = false, .systemProxy = true, .bassDomain = {}, .port = 7890};
        ProxyState on = off;
        on.isStart = true;
        manager.onProxyState(off); // at launch: nothing recorded, nothing touched
        manager.onProxyState(on);
        manager.onProxyState(on); // unchanged: no update
        runTask(manager.idle());
        // Ten writes are one start: the first state had no record to restore, and the repeated
        // state added nothing.
        QCOMPARE(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).size(), 10);
        QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));

        // On, off, on again with another port, then exit while all of it is still queued.
        f.fakes.clearCalls(QStringLiteral("gsettings"));
        manager.onProxyState(off);
        ProxyState other = on;
        other.port = 7891;
        manager.onProxyState(other);
        // Waits for the queued stop and start and then for its own stop, so the desktop is back at
        // the user's values before the process may end.
        QVERIFY(runTask(manager.stopForExit()));
        manager.onProxyState(on); // after the exit: ignored
        runTask(manager.idle());
        const QList<QStringList> sets = setCalls(f.fakes.calls(QStringLiteral("gsettings")));
        // Writes 0 to 9 are the stop for the off state, 10 to 19 the start on port 7891 and 20 to
        // 29 the stop for the exit. Skipping the steps in between would end in the same values, so
        // the count is what shows that each one ran.
        QCOMPARE(sets.size(), 10 + 10 + 10);
        QCOMPARE(sets[10].value(3), QStringLiteral("'127.0.0.1'")); // the second start ran before the exit's stop
        f.checkUserProxy();
    }

    void managerFollowsTheProxyStateCell() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        ProxyManager manager(&proxy);
        Container container;
        // Turning the setting on is not enough for a start: the client has no run time yet, so the
        // manager stays with a stop.
        container.notifier(networkSettingProvider).update([](NetworkProps n) {
            n.systemProxy = true;
            return n;
        });
        manager.start(container); // stopped: nothing recorded, nothing touched
        runTask(manager.idle());
        QVERIFY(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).isEmpty());
        // A run time marks the client as running. The manager follows this cell, so no call on it
        // is needed to begin the start.
        container.notifier(runTimeProvider).setValue(qint64(1));
        runTask(manager.idle());
        QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
        // Suspended on an excluded network: the user's settings come back.
        container.notifier(excludeSSIDsProvider).setValue({QStringLiteral("Cafe")});
        // The current network now matches an excluded one, which leads to a stop although the run
        // time and the setting are unchanged.
        container.notifier(currentSSIDProvider).setValue(QStringLiteral("Cafe"));
        runTask(manager.idle());
        f.checkUserProxy();
        manager.stop();
        // Leaving the excluded network would end the suspension and start the proxy again if the
        // manager still listened.
        container.notifier(currentSSIDProvider).setValue(std::nullopt);
        runTask(manager.idle());
        f.checkUserProxy(); // no longer followed
    }

    void realGsettingsOnAKeyfileBackend() {
        RealGsettings g;
        // Without the tool or its schema the test is reported as skipped, with the reason, and not
        // as failed.
        if (const QString missing = g.missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        g.set(proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['mine']"));
        g.set(http, QStringLiteral("use-authentication"), QStringLiteral("true"));
        g.set(http, QStringLiteral("authentication-user"), QStringLiteral("'bob'"));
        CommandRunner runner;
        {
            SystemProxy proxy(g.tools(), runner, g.store());
            QVERIFY(runTask(proxy.startProxy(7890, {QStringLiteral("localhost"), QStringLiteral("q'uote\\")})));
            QCOMPARE(g.get(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
            QCOMPARE(g.get(socks, QStringLiteral("port")), QStringLiteral("7890"));
            // The tool chooses its own quoting: a string with a single quote in it comes back in
            // double quotes, with the backslash doubled. The text read back can therefore differ
            // from the literal that was written, though both mean the same string.
            QCOMPARE(g.get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['localhost', \"q'uote\\\\\"]"));
            QCOMPARE(g.get(http, QStringLiteral("use-authentication")), QStringLiteral("false"));
            QCOMPARE(g.get(http, QStringLiteral("authentication-user")), QStringLiteral("''"));
            // The process ends here without a stop: the record stays behind.
        }
        SystemProxy next(g.tools(), runner, g.store());
        ProxyManager manager(&next);
        // This default state asks for no proxy. As the first state the manager gets, it is enough
        // to have the record of the earlier run restored.
        manager.onProxyState(ProxyState{});
        runTask(manager.idle());
        QCOMPARE(g.get(proxySchema, QStringLiteral("mode")), QStringLiteral("'auto'"));
        QCOMPARE(g.get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['mine']"));
        QCOMPARE(g.get(http, QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(g.get(http, QStringLiteral("use-authentication")), QStringLiteral("true"));
        QCOMPARE(g.get(http, QStringLiteral("authentication-user")), QStringLiteral("'bob'"));
        QVERIFY(!QFileInfo::exists(g.recordPath()));
    }

    // Values beyond ASCII go through the record (here one left behind by a crash) and back unchanged.
    void valuesBeyondAsciiComeBackUnchanged() {
        RealGsettings g;
        if (const QString missing = g.missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        const QList<std::pair<QString, QString>> keys{
            {proxySchema, QStringLiteral("mode")}, {proxySchema, QStringLiteral("ignore-hosts")},
            {http, QStringLiteral("host")},        {http, QStringLiteral("port")},
            {http, QStringLiteral("use-authentication")}, {http, QStringLiteral("authentication-user")},
        };
        // Here the user's own mode is already 'manual', the same value a start writes, so the
        // restore has to keep it and not switch the proxy off.
        g.set(proxySchema, QStringLiteral("mode"), QStringLiteral("'manual'"));
        g.set(proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['ünï.example', 'localhost']"));
        g.set(http, QStringLiteral("host"), QStringLiteral("'прокси.corp'"));
        g.set(http, QStringLiteral("port"), QStringLiteral("3128"));
        g.set(http, QStringLiteral("use-authentication"), QStringLiteral("true"));
        g.set(http, QStringLiteral("authentication-user"), QStringLiteral("'jürgen'"));
        QStringList before;
        for (const auto &[schema, key] : keys)
            before << g.get(schema, key);
        // Items 1 and 2 are the bypass list and the host. Checked before the start because values
        // garbled by the tool would be garbled the same way both times, and the final comparison
        // would still pass.
        QCOMPARE(before.mid(1, 2), (QStringList{"['ünï.example', 'localhost']", "'прокси.corp'"}));

        CommandRunner runner;
        {
            SystemProxy crashed(g.tools(), runner, g.store());
            QVERIFY(runTask(crashed.startProxy(7890, {QStringLiteral("ünï.local")})));
            // The client's own bypass entry also has to reach the settings as typed, without being
            // turned into escapes.
            QCOMPARE(g.get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['ünï.local']"));
        }
        SystemProxy next(g.tools(), runner, g.store());
        QVERIFY(runTask(next.stopProxy()));
        QStringList after;
        for (const auto &[schema, key] : keys)
            after << g.get(schema, key);
        QCOMPARE(after, before);
        QVERIFY(!QFileInfo::exists(g.recordPath()));
    }

    // After a crash the user sets their own proxy; the next start's restore leaves what the user
    // changed and repairs only the keys that still point at the local port.
    void restoreAfterACrashKeepsWhatTheUserChangedSince() {
        RealGsettings g;
        if (const QString missing = g.missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        g.set(proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['mine']"));
        g.set(http, QStringLiteral("host"), QStringLiteral("'proxy.corp'"));
        g.set(http, QStringLiteral("port"), QStringLiteral("3128"));
        g.set(https, QStringLiteral("host"), QStringLiteral("'secure.corp'"));
        g.set(https, QStringLiteral("port"), QStringLiteral("3129"));
        CommandRunner runner;
        {
            SystemProxy crashed(g.tools(), runner, g.store());
            // This entry is written as 'q\'uote' but printed back as "q'uote". The restore must
            // still see it as the client's value, or the user's ['mine'] would not come back.
            QVERIFY(runTask(crashed.startProxy(7890, {QStringLiteral("q'uote")})));
        }
        // From here on the mode and the http host and port hold the user's later choices, while
        // the https, socks and bypass keys keep what the crashed run wrote.
        g.set(proxySchema, QStringLiteral("mode"), QStringLiteral("'none'"));
        g.set(http, QStringLiteral("host"), QStringLiteral("'other.example'"));
        g.set(http, QStringLiteral("port"), QStringLiteral("8080"));

        SystemProxy next(g.tools(), runner, g.store());
        ProxyManager manager(&next);
        manager.onProxyState(ProxyState{});
        runTask(manager.idle());
        // The record holds 'auto', but the mode is no longer the client's 'manual', so the user's
        // 'none' stays.
        QCOMPARE(g.get(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
        QCOMPARE(g.get(http, QStringLiteral("host")), QStringLiteral("'other.example'"));
        // Each key is judged by itself: 8080 is not the client's 7890, so it stays, while the
        // https port still reads 7890 and goes back to 3129.
        QCOMPARE(g.get(http, QStringLiteral("port")), QStringLiteral("8080"));
        // Still the client's: back to what the user had before the crash.
        QCOMPARE(g.get(https, QStringLiteral("host")), QStringLiteral("'secure.corp'"));
        QCOMPARE(g.get(https, QStringLiteral("port")), QStringLiteral("3129"));
        QCOMPARE(g.get(socks, QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(g.get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['mine']"));
        // Keys left to the user count as done and not as failed, so the record goes; keeping it
        // would let a later run restore values that are out of date.
        QVERIFY(!QFileInfo::exists(g.recordPath()));
    }
};

// The queued tasks need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(SystemProxyTest)
#include "system_proxy_test.moc"
