// A peer on another machine against the core's mixed port with allow-lan on, inside two network
// namespaces this test makes and removes: the core and an origin in one, curl as the peer in the
// other, joined by a veth pair. No packet leaves them.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString ipTool() { return QFile::exists(QStringLiteral("/usr/sbin/ip")) ? QStringLiteral("/usr/sbin/ip") : QStringLiteral("ip"); }

bool ip(const QStringList &args) {
    QProcess p;
    p.start(ipTool(), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The core's namespace ("this machine": 10.231.0.1 and the link-local 169.254.77.1 on its end of
// the link) and the peer's (10.231.0.2). The test's own thread works inside the core's namespace
// while it lives, so the origin, the core and the local curl all start there.
class Namespaces {
public:
    Namespaces() {
        const QString tag = QString::number(::getpid());
        _core = QStringLiteral("ostrel-core-") + tag;
        _peer = QStringLiteral("ostrel-peer-") + tag;
        const QString coreEnd = QStringLiteral("oc") + tag, peerEnd = QStringLiteral("op") + tag;
        _ok = ip({"netns", "add", _core}) && ip({"netns", "add", _peer}) &&
              ip({"link", "add", coreEnd, "type", "veth", "peer", "name", peerEnd}) &&
              ip({"link", "set", coreEnd, "netns", _core}) && ip({"link", "set", peerEnd, "netns", _peer}) &&
              ip({"-n", _core, "addr", "add", "10.231.0.1/24", "dev", coreEnd}) &&
              ip({"-n", _core, "addr", "add", "169.254.77.1/16", "dev", coreEnd}) &&
              ip({"-n", _peer, "addr", "add", "10.231.0.2/24", "dev", peerEnd}) &&
              ip({"-n", _core, "link", "set", coreEnd, "up"}) && ip({"-n", _peer, "link", "set", peerEnd, "up"}) &&
              ip({"-n", _core, "link", "set", "lo", "up"}) && ip({"-n", _peer, "link", "set", "lo", "up"});
        if (!_ok)
            return;
        _home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int core = ::open(corePath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        _ok = _home >= 0 && core >= 0 && ::setns(core, CLONE_NEWNET) == 0;
        if (core >= 0)
            ::close(core);
    }
    ~Namespaces() {
        if (_home >= 0) {
            ::setns(_home, CLONE_NEWNET);
            ::close(_home);
        }
        ip({"netns", "del", _peer});  // takes the veth pair with it
        ip({"netns", "del", _core});
    }
    bool ok() const { return _ok; }
    QString corePath() const { return QStringLiteral("/var/run/netns/") + _core; }
    QString peerPath() const { return QStringLiteral("/var/run/netns/") + _peer; }

private:
    QString _core, _peer;
    int _home = -1;
    bool _ok = false;
};

} // namespace

class OstrelCoreLanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The port is open to the LAN, but a peer there never reaches what only this machine may:
    // its loopback (also by name or through the unspecified address) and its own link-local
    // address. Its LAN address stays reachable, and this machine itself reaches everything.
    void aPeerOnTheLanNeverReachesThisMachinesLoopback() {
        if (::geteuid() != 0)
            QSKIP("needs root to make network namespaces");
        std::unique_ptr<Namespaces> spaces;
        {
            spaces = std::make_unique<Namespaces>();
            if (!spaces->ok())
                QSKIP("network namespaces cannot be made here");
        }
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        CoreHarness core;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nallow-lan: true\nlog-level: warning\nrules:\n  - MATCH,DIRECT\n").arg(port)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        core.call(QStringLiteral("startLog"));
        const QString lanProxy = QStringLiteral("http://10.231.0.1:%1").arg(port);
        const auto target = [&](const QString &host) { return QStringLiteral("http://%1:%2/hello").arg(host).arg(origin.port()); };

        struct Case {
            QString via;     // proxy option and address
            QString host;
            bool fromPeer;
            bool reaches;
        };
        const QString socks = QStringLiteral("socks5h://10.231.0.1:%1").arg(port);
        const QList<Case> cases = {
            {lanProxy, "10.231.0.1", true, true},   // this machine's LAN address: the peer reaches it anyway
            {lanProxy, "127.0.0.1", true, false},
            {lanProxy, "127.1.2.3", true, false},
            {lanProxy, "localhost", true, false},   // a name is judged by its addresses
            {lanProxy, "0.0.0.0", true, false},
            {lanProxy, "169.254.77.1", true, false},
            {socks, "127.0.0.1", true, false},
            {socks, "localhost", true, false},
            {QStringLiteral("http://127.0.0.1:%1").arg(port), "127.0.0.1", false, true},
            {lanProxy, "127.0.0.1", false, true},   // from this machine's own LAN address
            {lanProxy, "169.254.77.1", false, true},
        };
        for (const Case &c : cases) {
            const int before = origin.requests;
            const CurlResult r = runCurl({QStringLiteral("-x"), c.via, target(c.host)}, 15000, c.fromPeer ? spaces->peerPath() : QString());
            const QString what = QStringLiteral("%1 via %2 from %3").arg(c.host, c.via, c.fromPeer ? "the peer" : "this machine");
            if (c.reaches) {
                QVERIFY2(r.body == "hello world", qPrintable(what + ": " + QString::fromUtf8(r.error)));
            } else {
                QVERIFY2(r.body != "hello world", qPrintable(what));
                QCOMPARE(origin.requests, before);
            }
        }
        // The refusal says why.
        const Json line = core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("log") &&
                   e["data"].value("Payload", std::string()).find("is an address of this machine only") != std::string::npos;
        });
        QVERIFY2(!line.is_null(), "no log line about the refusal");
    }
};

QTEST_GUILESS_MAIN(OstrelCoreLanTest)
#include "ostrel_core_lan_test.moc"
