#include "manager/system_dns.h"

#include "database/preferences.h"
#include "fake_program.h"
#include "task_test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// ip prints the file "route"; nmcli keeps each connection's DNS list in "dns-<name>", its devices
// in "devices-<name>", a device's connection in "conn-<device>"; "fail-read" and "fail-write"
// make those operations exit with 1.
const QString fakeNmcli = QStringLiteral(
    "d=\"$(dirname \"$0\")\"\n"
    "if [ \"$1\" = -g ]; then\n"
    "  case \"$2\" in\n"
    "  GENERAL.CONNECTION) cat \"$d/conn-$5\" 2>/dev/null ;;\n"
    "  ipv4.dns) [ -f \"$d/fail-read\" ] && exit 1; cat \"$d/dns-$6\" 2>/dev/null ;;\n"
    "  GENERAL.DEVICES) cat \"$d/devices-$6\" 2>/dev/null ;;\n"
    "  esac\n"
    "elif [ \"$1\" = connection ]; then\n"
    "  [ -f \"$d/fail-write\" ] && exit 1; printf '%s\\n' \"$6\" > \"$d/dns-$4\"\n"
    "fi\n"
    "exit 0\n");

const QString wired = QStringLiteral("Wired 'home' $x");
const QString wifi = QStringLiteral("Cafe");

// Member order matters: the folder comes first because the fakes and the preferences are built
// from its path, and the fakes and the runner come before the commands that use them. Destruction
// runs the other way, so the folder goes last.
struct Fixture {
    QTemporaryDir tmp;
    FakePrograms fakes{tmp.path() + QStringLiteral("/bin")};
    CommandRunner runner;
    NetworkCommands commands{{.ip = fakes.add(QStringLiteral("ip"), QStringLiteral("cat \"$(dirname \"$0\")/route\" 2>/dev/null")),
                              .nmcli = fakes.add(QStringLiteral("nmcli"), fakeNmcli)},
                             runner};
    Preferences prefs{Preferences::fileOptions({tmp.path() + QStringLiteral("/prefs.json")})};

    // Starts with eth0 on the wired connection, wlan0 on the wireless one and the default route
    // through eth0. No DNS list is written, so both connections read as having no servers until a
    // test gives them some.
    Fixture() {
        write(QStringLiteral("conn-eth0"), wired);
        write(QStringLiteral("devices-") + wired, QStringLiteral("eth0"));
        write(QStringLiteral("conn-wlan0"), wifi);
        route(QStringLiteral("eth0"));
    }
    // The callbacks capture this fixture, so a coordinator built on the store must not outlive it;
    // the tests declare the fixture first.
    SystemDnsStore store() {
        return {.read = [this] { return prefs.getSystemDnsRecordNow(); },
                .write = [this](const SystemDnsRecord &record) { prefs.saveSystemDnsRecordNow(record); },
                .clear = [this] { prefs.clearSystemDnsRecordNow(); }};
    }
    // Replaces the whole file and ends it with a newline, as a tool's output would. It also raises
    // the failure flags with an empty text, since the script looks at whether such a file exists
    // and not at what it holds.
    void write(const QString &name, const QString &text) {
        QFile file(fakes.dir() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8() + "\n");
    }
    void remove(const QString &name) { QFile::remove(fakes.dir() + QLatin1Char('/') + name); }
    QString read(const QString &name) {
        QFile file(fakes.dir() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("<none>");
    }
    void route(const QString &device) {
        write(QStringLiteral("route"), QStringLiteral("default via 192.168.1.1 dev %1 proto dhcp metric 100").arg(device));
    }
    QString dns(const QString &service) { return read(QStringLiteral("dns-") + service); }
    // Counts the calls that start with "connection", the ones that change a list. Reads start with
    // "-g" and a reapply with "device", so neither adds to the number.
    int writes() {
        int n = 0;
        for (const QStringList &call : fakes.calls(QStringLiteral("nmcli")))
            n += call.value(0) == QStringLiteral("connection");
        return n;
    }
};

} // namespace

class SystemDnsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsing() {
        // With two default routes the first line wins: wlp2s0, not eth1.
        QCOMPARE(NetworkCommands::parseDefaultInterface(QStringLiteral("default via 10.0.0.1 dev wlp2s0 proto dhcp\ndefault dev eth1\n")),
                 std::optional<QString>(QStringLiteral("wlp2s0")));
        QCOMPARE(NetworkCommands::parseDefaultInterface(QString()), std::nullopt);
        QCOMPARE(NetworkCommands::parseDefaultInterface(QStringLiteral("default via 10.0.0.1 dev")), std::nullopt);
        // A blank answer is a valid, empty list and not a failure. The difference counts: an empty
        // list can be recorded and restored, while nullopt stops a takeover.
        QCOMPARE(NetworkCommands::parseDnsServers(QStringLiteral("\n")), std::optional<QList<QString>>(QList<QString>{}));
        // nmcli's terse output puts a backslash before each colon, so 2606\:4700\:\:1111 has to
        // become 2606:4700::1111 before it is an address again.
        QCOMPARE(NetworkCommands::parseDnsServers(QStringLiteral("9.9.9.9,2606\\:4700\\:\\:1111\n")),
                 std::optional<QList<QString>>({QStringLiteral("9.9.9.9"), QStringLiteral("2606:4700::1111")}));
        // One entry that is no address rejects the whole list. Keeping just the good part would
        // lose an entry on restore, and "--help" could be taken for an option when written back.
        QCOMPARE(NetworkCommands::parseDnsServers(QStringLiteral("9.9.9.9,--help")), std::nullopt);
    }

    void takeoverFollowsHandChangesAndRestores() {
        Fixture f;
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("9.9.9.9"));
        SystemDnsCoordinator coordinator(f.commands, f.store());
        runTask(coordinator.sync(true));
        QCOMPARE(f.dns(wired), QStringLiteral("9.9.9.9,1.1.1.1"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), (SystemDnsRecord{wired, {QStringLiteral("9.9.9.9")}}));
        // Changing a connection alters its stored profile; the reapply makes the active device
        // eth0 take the new list without reconnecting.
        QVERIFY(f.fakes.calls(QStringLiteral("nmcli")).contains(QStringList{"device", "reapply", "eth0"}));

        // A resync with nothing changed writes nothing.
        const int before = f.writes();
        runTask(coordinator.resync());
        QCOMPARE(f.writes(), before);

        // The user replaced the servers: the new list is saved and the resolver appended again.
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("8.8.8.8"));
        runTask(coordinator.resync());
        QCOMPARE(f.dns(wired), QStringLiteral("8.8.8.8,1.1.1.1"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), (SystemDnsRecord{wired, {QStringLiteral("8.8.8.8")}}));

        runTask(coordinator.sync(false));
        QCOMPARE(f.dns(wired), QStringLiteral("8.8.8.8"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), std::nullopt);
        QCOMPARE(coordinator.heldRecord(), std::nullopt);
    }

    void emptyAndAlreadyPresentLists() {
        Fixture f;
        SystemDnsCoordinator coordinator(f.commands, f.store());
        runTask(coordinator.sync(true));
        QCOMPARE(f.dns(wired), QStringLiteral("1.1.1.1"));
        runTask(coordinator.sync(false));
        QCOMPARE(f.dns(wired), QString());

        f.write(QStringLiteral("dns-") + wired, QStringLiteral("1.1.1.1,9.9.9.9"));
        const int before = f.writes();
        runTask(coordinator.sync(true));
        QCOMPARE(f.writes(), before);
        QCOMPARE(coordinator.heldRecord(), (SystemDnsRecord{wired, {QStringLiteral("1.1.1.1"), QStringLiteral("9.9.9.9")}}));
    }

    void theDefaultRouteMovesToAnotherConnection() {
        Fixture f;
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("9.9.9.9"));
        f.write(QStringLiteral("dns-") + wifi, QStringLiteral("10.0.0.1"));
        SystemDnsCoordinator coordinator(f.commands, f.store());
        runTask(coordinator.sync(true));
        // The route now leads to wlan0 and so to the other connection, while the record still
        // names the wired one.
        f.route(QStringLiteral("wlan0"));
        runTask(coordinator.resync());
        QCOMPARE(f.dns(wired), QStringLiteral("9.9.9.9"));
        QCOMPARE(f.dns(wifi), QStringLiteral("10.0.0.1,1.1.1.1"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), (SystemDnsRecord{wifi, {QStringLiteral("10.0.0.1")}}));

        // No default route: skipped, the held connection stays held.
        f.remove(QStringLiteral("route"));
        runTask(coordinator.resync());
        QCOMPARE(coordinator.heldRecord()->service, wifi);
    }

    void aCrashIsRepairedAndShutdownIsFinal() {
        Fixture f;
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("9.9.9.9,1.1.1.1"));
        // Together with the list above, this is what a run leaves behind when it ends between
        // takeover and restore.
        f.prefs.saveSystemDnsRecordNow({wired, {QStringLiteral("9.9.9.9")}});
        SystemDnsCoordinator coordinator(f.commands, f.store());
        // This coordinator took nothing over itself, so the restore has to come from the stored
        // record.
        runTask(coordinator.sync(false));
        QCOMPARE(f.dns(wired), QStringLiteral("9.9.9.9"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), std::nullopt);

        runTask(coordinator.sync(true));
        runTask(coordinator.shutdown());
        QCOMPARE(f.dns(wired), QStringLiteral("9.9.9.9"));
        const int before = f.writes();
        // After shutdown neither a new request nor a resync writes, so a network change arriving
        // late cannot take the list over again during exit.
        runTask(coordinator.sync(true));
        runTask(coordinator.resync());
        QCOMPARE(f.writes(), before);
    }

    void failedWrites() {
        Fixture f;
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("9.9.9.9"));
        SystemDnsCoordinator coordinator(f.commands, f.store());
        f.write(QStringLiteral("fail-write"), {});
        runTask(coordinator.sync(true));
        // A takeover whose write failed changed nothing, so no record may stay: a later restore
        // would act on a connection that was not touched.
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), std::nullopt);
        QCOMPARE(coordinator.heldRecord(), std::nullopt);

        f.remove(QStringLiteral("fail-write"));
        // A resync takes no argument and follows the last request. Here it retries the takeover
        // that failed, and further down it finishes the restore that failed.
        runTask(coordinator.resync());
        f.write(QStringLiteral("fail-write"), {});
        runTask(coordinator.sync(false));
        QVERIFY(f.prefs.getSystemDnsRecordNow().has_value()); // kept for the next attempt
        f.remove(QStringLiteral("fail-write"));
        runTask(coordinator.resync());
        QCOMPARE(f.dns(wired), QStringLiteral("9.9.9.9"));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), std::nullopt);

        // A list that is not made of addresses is not taken over.
        f.write(QStringLiteral("dns-") + wired, QStringLiteral("9.9.9.9,evil"));
        runTask(coordinator.sync(true));
        QCOMPARE(f.prefs.getSystemDnsRecordNow(), std::nullopt);
        // The writer checks addresses itself, whatever the caller did before: text that merely
        // begins with an address is refused.
        QVERIFY(!runTask(f.commands.writeDnsServers(wired, {QStringLiteral("1.1.1.1 --x")})));
    }

    void coreCapabilities() {
        const QString core = QStringLiteral("/opt/a b/Ostrel'Core");
        // Covers both ways getcap prints a line, "path caps=ep" and "path = caps+ep". The three
        // capabilities may come in either order shown, but each is needed, with both the e and p
        // flags, and the path must be the core's. That path holds a space and a quote, so cutting
        // the line at its first space would fail.
        const QList<std::pair<QString, bool>> cases{
            {core + QStringLiteral(" cap_net_admin,cap_net_bind_service,cap_net_raw=ep"), true},
            {core + QStringLiteral(" = cap_net_admin,cap_net_raw,cap_net_bind_service+ep"), true},
            {core + QStringLiteral(" cap_net_admin,cap_net_raw=ep"), false},
            {core + QStringLiteral(" cap_net_admin,cap_net_bind_service,cap_net_raw=p"), false},
            {QStringLiteral("/other cap_net_admin,cap_net_bind_service,cap_net_raw=ep"), false},
            {QString(), false},
        };
        for (const auto &item : cases)
            QVERIFY2(FileCapabilityPrivileges::hasCapabilities(item.first, core) == item.second, qPrintable(item.first));

        QTemporaryDir tmp;
        FakePrograms fakes(tmp.path());
        const QString getcap = fakes.add(QStringLiteral("getcap"), QStringLiteral("cat \"$(dirname \"$0\")/caps\" 2>/dev/null; exit 0"));
        // The exit code is read from a file at each call, so a test picks the outcome before it
        // asks for authorization.
        const QString pkexec = fakes.add(QStringLiteral("pkexec"), QStringLiteral("exit $(cat \"$(dirname \"$0\")/code\")"));
        auto write = [&](const QString &name, const QString &text) {
            QFile file(tmp.path() + QLatin1Char('/') + name);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(text.toUtf8());
        };
        CommandRunner runner;
        FileCapabilityPrivileges privileges({.core = core, .pkexec = pkexec, .setcap = QStringLiteral("/usr/sbin/setcap"), .getcap = getcap},
                                            runner);
        write(QStringLiteral("code"), QStringLiteral("0"));
        // No "caps" file exists yet, so the result rests on pkexec's exit code of 0 and not on
        // reading the capabilities again.
        QCOMPARE(runTask(privileges.authorizeCore()), AuthorizeCode::success);
        // Program, capabilities and path go as separate arguments, so the space and quote in the
        // path need no quoting.
        QCOMPARE(fakes.calls(QStringLiteral("pkexec")),
                 (QList<QStringList>{{QStringLiteral("/usr/sbin/setcap"), FileCapabilityPrivileges::capabilities, core}}));
        write(QStringLiteral("code"), QStringLiteral("126"));
        QCOMPARE(runTask(privileges.authorizeCore()), AuthorizeCode::error);
        write(QStringLiteral("caps"), core + QStringLiteral(" cap_net_admin,cap_net_bind_service,cap_net_raw=ep\n"));
        QVERIFY(runTask(privileges.checkIsAdmin()));
        // With the capabilities in place the call ends before pkexec is started. The log therefore
        // still holds two calls, the successful one and the one that ended with 126.
        QCOMPARE(runTask(privileges.authorizeCore()), AuthorizeCode::none);
        QCOMPARE(fakes.calls(QStringLiteral("pkexec")).size(), 2);

        FileCapabilityPrivileges missing({.core = core, .pkexec = tmp.path() + QStringLiteral("/none"), .getcap = getcap}, runner);
        // Emptied first, or authorization would end early as above and not reach the missing
        // pkexec. A program that cannot be started raises an exception, unlike one that ran and
        // failed.
        write(QStringLiteral("caps"), QString());
        QVERIFY_THROWS_EXCEPTION(CommandStartError, runTask(missing.authorizeCore()));
    }
};

// Runs the tests on a QCoreApplication, which needs no display. The include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SystemDnsTest)
#include "system_dns_test.moc"
