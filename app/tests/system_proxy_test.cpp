#include "manager/system_proxy.h"
#include "providers/state/settings.h"
#include "providers/state/runtime.h"
#include "providers/container.h"

#include "common/common_print.h"
#include "database/preferences.h"
#include "fake_program.h"
#include "task_test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace SystemProxyCommands;

namespace {

// A gsettings stand-in keeping each key in a file of its own; "fail-get" or "fail-set" beside it
// makes that operation exit with 1, "slow" delays every call a little.
const QString fakeGsettings = QStringLiteral(
    "d=\"$(dirname \"$0\")\"; store=\"$d/store\"; mkdir -p \"$store\"\n"
    "[ -f \"$d/slow\" ] && sleep 0.05\n"
    "case \"$1\" in\n"
    "get) [ -f \"$d/fail-get\" ] && exit 1; if [ -f \"$store/$2 $3\" ]; then cat \"$store/$2 $3\"; else echo \"''\"; fi ;;\n"
    "set) [ -f \"$d/fail-set\" ] && exit 1; printf '%s\\n' \"$4\" > \"$store/$2 $3\" ;;\n"
    "esac\n");

const QString http = QStringLiteral("org.gnome.system.proxy.http");
const QString https = QStringLiteral("org.gnome.system.proxy.https");
const QString socks = QStringLiteral("org.gnome.system.proxy.socks");
const QString proxySchema = QStringLiteral("org.gnome.system.proxy");

struct ProxyFixture {
    QTemporaryDir tmp;
    FakePrograms fakes{tmp.path() + QStringLiteral("/bin dir 'x'")};
    QString gsettings = fakes.add(QStringLiteral("gsettings"), fakeGsettings);
    Preferences prefs{Preferences::fileOptions({tmp.path() + QStringLiteral("/prefs.json")})};
    CommandRunner runner;

    QString recordPath = tmp.path() + QStringLiteral("/system_proxy_record.json");

    // The record's own file, with the preference store where earlier versions kept it.
    SystemProxyRecordStore store() {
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
        setValue(proxySchema, QStringLiteral("mode"), QStringLiteral("'auto'"));
        setValue(proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['corp.example']"));
        setValue(http, QStringLiteral("host"), QStringLiteral("'proxy.corp'"));
        setValue(http, QStringLiteral("port"), QStringLiteral("3128"));
        setValue(http, QStringLiteral("use-authentication"), QStringLiteral("true"));
        setValue(http, QStringLiteral("authentication-user"), QStringLiteral("'alice'"));
    }
    void checkUserProxy() {
        QCOMPARE(value(proxySchema, QStringLiteral("mode")), QStringLiteral("'auto'"));
        QCOMPARE(value(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['corp.example']"));
        QCOMPARE(value(http, QStringLiteral("host")), QStringLiteral("'proxy.corp'"));
        QCOMPARE(value(http, QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(value(http, QStringLiteral("use-authentication")), QStringLiteral("true"));
        QCOMPARE(value(http, QStringLiteral("authentication-user")), QStringLiteral("'alice'"));
        QCOMPARE(value(socks, QStringLiteral("host")), QStringLiteral("''"));
    }
};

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
        QCOMPARE(gvariantString(QStringLiteral("a'b\\c")), QStringLiteral("'a\\'b\\\\c'"));
        QCOMPARE(gvariantString(QStringLiteral("x\ny")), QStringLiteral("'x\\u000ay'"));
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
        QCOMPARE(int(mode & 0x77), 0); // nothing for the group or others
        QVERIFY(!f.prefs.getSystemProxyRecordNow().has_value());

        // A port change while running re-applies without recording the proxy's own values.
        QVERIFY(runTask(proxy.startProxy(7891, {})));
        QCOMPARE(f.value(https, QStringLiteral("port")), QStringLiteral("7891"));

        f.fakes.clearCalls(QStringLiteral("gsettings"));
        QVERIFY(runTask(proxy.stopProxy()));
        const QList<QStringList> restores = f.fakes.calls(QStringLiteral("gsettings"));
        QCOMPARE(restores.first(), (QStringList{"set", proxySchema, "mode", "'auto'"}));
        f.checkUserProxy();
        QVERIFY(!f.recorded());
    }

    void stopWithoutARecordLeavesTheUsersProxyAlone() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.stopProxy()));
        QVERIFY(f.fakes.calls(QStringLiteral("gsettings")).isEmpty());
    }

    void aRecordLeftByACrashIsRestoredByTheNextRun() {
        ProxyFixture f;
        f.setUserProxy();
        {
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
        for (DesktopProxyValue value : proxyValues({.gsettings = f.gsettings}, 7890, {})) {
            const QString current = f.value(value.group, value.key);
            value.value = current.isEmpty() ? QStringLiteral("''") : current; // as the tool prints an unset key
            user.append(value);
        }
        f.prefs.saveSystemProxyRecordNow(recordToJson(user));
        f.setValue(proxySchema, QStringLiteral("mode"), QStringLiteral("'manual'"));
        SystemProxy proxy = f.make();
        QVERIFY(runTask(proxy.stopProxy()));
        f.checkUserProxy();
        QVERIFY(!f.prefs.getSystemProxyRecordNow().has_value());
    }

    void failuresChangeNothingOrKeepTheRecord() {
        ProxyFixture f;
        f.setUserProxy();
        SystemProxy proxy = f.make();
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
        QVERIFY(!runTask(unrecorded.startProxy(7890, {})));
        QVERIFY(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).isEmpty());

        // A failed restore keeps the record for the next attempt.
        QVERIFY(runTask(proxy.startProxy(7890, {})));
        f.flag(QStringLiteral("fail-set"), true);
        QVERIFY(!runTask(proxy.stopProxy()));
        QVERIFY(f.recorded());
        f.flag(QStringLiteral("fail-set"), false);
        QVERIFY(runTask(proxy.stopProxy()));
        f.checkUserProxy();

        SystemProxy none(SystemProxyTools{}, f.runner, f.store());
        QVERIFY(!runTask(none.startProxy(7890, {})));
    }

    void kdeSettingsAreRecordedAndRestored() {
        ProxyFixture f;
        // kreadconfig knows only ProxyType (the user had no proxy).
        const QString read = f.fakes.add(QStringLiteral("kreadconfig"),
                                         QStringLiteral("[ \"$6\" = ProxyType ] && echo 0; exit 0"));
        const QString write = f.fakes.add(QStringLiteral("kwriteconfig"));
        SystemProxy proxy = f.make({.kreadconfig = read, .kwriteconfig = write});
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
        QCOMPARE(f.fakes.calls(QStringLiteral("kwriteconfig")),
                 (QList<QStringList>{prefix + QStringList{"ProxyType", "0"}, prefix + QStringList{"NoProxyFor", "--delete"},
                                     prefix + QStringList{"socksProxy", "--delete"},
                                     prefix + QStringList{"httpsProxy", "--delete"},
                                     prefix + QStringList{"httpProxy", "--delete"}}));
    }

    void managerAppliesChangedStatesInOrderAndExitWaits() {
        ProxyFixture f;
        f.setUserProxy();
        f.flag(QStringLiteral("slow"), true);
        SystemProxy proxy = f.make();
        ProxyManager manager(&proxy);
        const ProxyState off{.isStart = false, .systemProxy = true, .bassDomain = {}, .port = 7890};
        ProxyState on = off;
        on.isStart = true;
        manager.onProxyState(off); // at launch: nothing recorded, nothing touched
        manager.onProxyState(on);
        manager.onProxyState(on); // unchanged: no update
        runTask(manager.idle());
        QCOMPARE(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).size(), 10);
        QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));

        // On, off, on again with another port, then exit while all of it is still queued.
        f.fakes.clearCalls(QStringLiteral("gsettings"));
        manager.onProxyState(off);
        ProxyState other = on;
        other.port = 7891;
        manager.onProxyState(other);
        QVERIFY(runTask(manager.stopForExit()));
        manager.onProxyState(on); // after the exit: ignored
        runTask(manager.idle());
        const QList<QStringList> sets = setCalls(f.fakes.calls(QStringLiteral("gsettings")));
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
        container.notifier(networkSettingProvider).update([](NetworkProps n) {
            n.systemProxy = true;
            return n;
        });
        manager.start(container); // stopped: nothing recorded, nothing touched
        runTask(manager.idle());
        QVERIFY(setCalls(f.fakes.calls(QStringLiteral("gsettings"))).isEmpty());
        container.notifier(runTimeProvider).setValue(qint64(1));
        runTask(manager.idle());
        QCOMPARE(f.value(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
        // Suspended on an excluded network: the user's settings come back.
        container.notifier(excludeSSIDsProvider).setValue({QStringLiteral("Cafe")});
        container.notifier(currentSSIDProvider).setValue(QStringLiteral("Cafe"));
        runTask(manager.idle());
        f.checkUserProxy();
        manager.stop();
        container.notifier(currentSSIDProvider).setValue(std::nullopt);
        runTask(manager.idle());
        f.checkUserProxy(); // no longer followed
    }

    void realGsettingsOnAKeyfileBackend() {
        const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (gsettings.isEmpty())
            QSKIP("gsettings is not installed (scripts/setup installs it)");
        QTemporaryDir tmp;
        qputenv("XDG_CONFIG_HOME", tmp.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        auto get = [&](const QString &schema, const QString &key) {
            QProcess process;
            process.start(gsettings, {QStringLiteral("get"), schema, key});
            process.waitForFinished();
            return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        };
        QProcess::execute(gsettings, {QStringLiteral("set"), proxySchema, QStringLiteral("mode"), QStringLiteral("'auto'")});
        QProcess::execute(gsettings, {QStringLiteral("set"), proxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['mine']")});
        if (get(proxySchema, QStringLiteral("mode")) != QStringLiteral("'auto'"))
            QSKIP("the org.gnome.system.proxy schema is not installed");

        CommandRunner runner;
        const QString recordPath = tmp.path() + QStringLiteral("/record.json");
        SystemProxyRecordStore store = SystemProxyRecordStore::file(recordPath);
        QProcess::execute(gsettings, {QStringLiteral("set"), http, QStringLiteral("use-authentication"), QStringLiteral("true")});
        QProcess::execute(gsettings, {QStringLiteral("set"), http, QStringLiteral("authentication-user"), QStringLiteral("'bob'")});
        {
            SystemProxy proxy({.gsettings = gsettings}, runner, store);
            QVERIFY(runTask(proxy.startProxy(7890, {QStringLiteral("localhost"), QStringLiteral("q'uote\\")})));
            QCOMPARE(get(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
            QCOMPARE(get(socks, QStringLiteral("port")), QStringLiteral("7890"));
            QCOMPARE(get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['localhost', \"q'uote\\\\\"]"));
            QCOMPARE(get(http, QStringLiteral("use-authentication")), QStringLiteral("false"));
            QCOMPARE(get(http, QStringLiteral("authentication-user")), QStringLiteral("''"));
            // The process ends here without a stop: the record stays behind.
        }
        SystemProxy next({.gsettings = gsettings}, runner, store);
        ProxyManager manager(&next);
        manager.onProxyState(ProxyState{});
        runTask(manager.idle());
        QCOMPARE(get(proxySchema, QStringLiteral("mode")), QStringLiteral("'auto'"));
        QCOMPARE(get(proxySchema, QStringLiteral("ignore-hosts")), QStringLiteral("['mine']"));
        QCOMPARE(get(http, QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(get(http, QStringLiteral("use-authentication")), QStringLiteral("true"));
        QCOMPARE(get(http, QStringLiteral("authentication-user")), QStringLiteral("'bob'"));
        QVERIFY(!QFileInfo::exists(recordPath));
    }
};

QTEST_GUILESS_MAIN(SystemProxyTest)
#include "system_proxy_test.moc"
