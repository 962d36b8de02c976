// Proxy and rule providers, geo database updates and profile clean-up of the real OstrelCore.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_dns.h"
#include "local_origin.h"
#include "local_upstream.h"
#include "test_netns.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A file that is missing or can't be opened reads as empty, the same as an empty file, so a caller
// that compares the result with non-empty bytes also proves that the file exists.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds the YAML body that the origins serve and the tests look for on disk, with one line for
// each pair. The number of pairs is the "count" a provider must report after loading it. With P1
// and port 1 the result is 64 bytes: 9 for the "proxies:" line and 55 for the entry. Names go in
// unquoted, so they must be plain YAML words.
QByteArray proxyList(const QList<std::pair<QString, quint16>> &proxies) {
    QByteArray out = "proxies:\n";
    for (const auto &[name, port] : proxies)
        out += QStringLiteral("  - {name: %1, type: http, server: 127.0.0.1, port: %2}\n").arg(name).arg(port).toUtf8();
    return out;
}

// The data must be equal as a whole, so waiting for "loaded" of one provider is not satisfied by
// the same event of another.
bool isEvent(const Json &e, const char *type, const Json &data) { return e["type"] == Json(type) && e["data"] == data; }

// Answers each request with the bytes given for its path, exactly as written, then closes: the
// framings and redirects a download meets. A path may instead stream an endless body, trickle
// one, or never be answered.
class RawAnswers : public QObject {
public:
    // Describes one unframed or badly framed body too long to write at once. The sender repeats
    // the piece, so a body of many megabytes costs the test little memory.
    struct Stream {
        QByteArray head;     // sent first
        QByteArray piece;    // then this, again and again, until the core closes or total is sent
        // Counts the bytes of the pieces without the head. Whole pieces are written until the sum
        // reaches it, so the real body can run over by less than one piece.
        qint64 total = 0;
        int intervalMs = 0;  // between pieces; 0: as fast as the core takes them
    };

    // Port 0 lets the system pick a free port, which url() then reads back. Tests that need the
    // same port on several addresses pass the any-address instead of the loopback default.
    explicit RawAnswers(const QHostAddress &address = QHostAddress::LocalHost) {
        _server.listen(address, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++open;
                // This fires whichever side closes. For a silent path the server does not close by
                // itself, so there a return of the count to zero means the core has hung up.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    --open;
                    socket->deleteLater();
                });
                // A request head may arrive in several parts. Peeking leaves the bytes in place
                // until the blank line has come, so the next signal sees the head from its start
                // again. The "answered" mark allows one answer per connection, and whatever comes
                // after it is ignored.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->peek(64 * 1024);
                    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->readAll();
                    // Recorded before the path is looked at, so requests for silent, streamed and
                    // unknown paths count too.
                    heads.append(head);
                    // The path is the second word of the request line: "GET /loop HTTP/1.1" gives
                    // "/loop".
                    const QString path = QString::fromUtf8(head.split(' ').value(1));
                    // Silence comes before streams, and streams before fixed answers, when a path
                    // is in more than one of them. A silent connection stays open with nothing
                    // written to it.
                    if (silent.contains(path))
                        return;
                    if (streams.contains(path))
                        return stream(socket, streams.value(path));
                    // The tables are read when the request arrives, so a test may add an answer
                    // after the server is running, which it must do when the answer holds the
                    // server's own port. An unknown path gets a 404.
                    socket->write(answers.value(path, "HTTP/1.1 404 X\r\nContent-Length: 0\r\n\r\n"));
                    // Closing waits until the written bytes are sent. The close itself is part of
                    // the answer: it ends a body without a length and cuts short one that promised
                    // more.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // The host can be replaced by another name or address that leads to the same server, which
    // lets a redirect change its origin while the test still sees the request. An empty path gives
    // the bare prefix used in expected messages.
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(_server.serverPort()).arg(path);
    }
    QHash<QString, QByteArray> answers;
    QHash<QString, Stream> streams;
    QSet<QString> silent;
    QList<QByteArray> heads;  // the request heads, in arrival order
    // Summed over all streamed connections. It includes bytes still queued in the socket or the
    // kernel, so it is an upper bound for what the core has read.
    qint64 streamed = 0;      // body bytes of streams handed to the sockets
    int open = 0;             // connections the core holds open

private:
    // Sends the head, then lets one closure add pieces whenever it is woken, by a timer for a slow
    // body or by the socket's own progress for a fast one. The closure runs on the test's event
    // loop, so the body advances only while the test is waiting for something.
    void stream(QTcpSocket *socket, const Stream &s) {
        socket->write(s.head);
        // The closure is copied into the connection below and also called directly, so the count
        // is shared through a pointer; a plain captured number would differ between the two
        // copies.
        auto sent = std::make_shared<qint64>(0);
        auto more = [this, socket, s, sent] {
            // A few pieces ahead of what the core has taken, never the whole body at once.
            while (socket->state() == QAbstractSocket::ConnectedState && *sent < s.total &&
                   socket->bytesToWrite() < 4 * s.piece.size()) {
                // The limit of four pieces is checked before each write, so with pieces of 1 MiB
                // less than 5 MiB waits in the socket at a time. That queue is what makes a fast
                // stream follow the pace of the reader.
                socket->write(s.piece);
                *sent += s.piece.size();
                streamed += s.piece.size();
                // A timed stream sends one piece per tick; without the break the loop would send
                // several at once and the body would no longer trickle.
                if (s.intervalMs > 0)
                    break;
            }
            // Reached again on later wake-ups, so the connection is closed once the total has been
            // written and the socket's queue is empty.
            if (*sent >= s.total && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        if (s.intervalMs > 0) {
            // The socket owns the timer, so the ticks end when the socket is deleted after its
            // disconnection.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, more);
            timer->start(s.intervalMs);
        } else {
            // Each time the socket hands bytes to the kernel there is room for more pieces. When
            // the core stops reading, the kernel's buffers fill, the signal stops coming and so
            // does the stream.
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
        }
        // The first call sends a piece at once instead of waiting for the first tick or the first
        // written bytes.
        more();
    }

    // Declared last, so it is destroyed first, together with the sockets it parents, while the
    // counters and tables their handlers use still exist.
    QTcpServer _server;
};

// The peak resident memory of a process, in bytes (VmHWM).
qint64 peakMemory(qint64 pid) {
    // The value is a high-water mark that does not fall when memory is freed. The difference of
    // two readings is therefore how far the peak rose in between, even if the memory is gone by
    // the second one.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   12345 kB" loses its label and padding, and its first word is scaled
    // from KiB: 12345 * 1024 = 12641280 bytes.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    // A status without the line gives the same -1 as an unreadable one, which the caller's check
    // for a positive value catches.
    return -1;
}

// The most a loopback connection's kernel buffers may hold: the receiver's buffer grows up to
// tcp_rmem's maximum, the sender's up to tcp_wmem's.
qint64 kernelBufferBytes() {
    // Both files hold three numbers, the minimum, the default and the maximum, parted by white
    // space that simplified() turns into single blanks. The third field is the one wanted.
    auto maximum = [](const QString &path) {
        QFile file(path);
        const QList<QByteArray> fields = file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ') : QList<QByteArray>{};
        // A missing file or field counts as 0 and is lifted to 8 MiB, as is a smaller maximum:
        // 6291456 becomes 8388608. The sum of the two is thus at least 16 MiB.
        return qMax<qint64>(fields.value(2).toLongLong(), 8LL * 1024 * 1024);
    };
    return maximum(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem")) + maximum(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
}

} // namespace

// Qt Test runs the private slots one after another, and a slot ending in _data supplies the rows
// for the slot of the same name. Each test starts a core of its own, so nothing loaded in one is
// seen by the next. Within a test the order is start, init, setup; setup gives an empty string for
// an accepted configuration and does not wait for the downloads that it sets off.
class OstrelCoreProvidersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one downloaded provider through its life, next to an inline one: first load, traffic
    // through its proxy, a good update, a failed one, and content given from outside. At each
    // stage the count, the file or the groups show which content is in force.
    void proxyProvidersDownloadUpdateAndSideLoad() {
        CoreHarness core;
        LocalOrigin origin;
        LocalUpstream upstream(LocalUpstream::Http);
        const quint16 port = CoreHarness::freePort();
        // The one proxy in the list is a real local upstream, so traffic sent through the provider
        // can be counted there. The extra response header carries the subscription figures checked
        // below.
        origin.setRoute(QStringLiteral("/sub.yaml"), {200, proxyList({{QStringLiteral("S1"), upstream.port()}}),
                                                      {{"subscription-userinfo", "upload=1; download=2; total=3; expire=4"}}, 0});
        QVERIFY(core.start() && core.init());
        // FromSub takes its members from the downloaded provider alone, while Everything draws on
        // all proxies and keeps the names that begin with S or L. The final rule sends all traffic
        // to FromSub, so a request passes only if the provider's proxy works.
        const QString yaml = QStringLiteral("mixed-port: %1\n"
                                            "proxy-providers:\n"
                                            "  subs: {type: http, url: \"%2\", path: ./providers/subs.yaml, interval: 0}\n"
                                            "  local: {type: inline, payload: [{name: L1, type: socks5, server: 127.0.0.1, port: 9}]}\n"
                                            "proxy-groups:\n  - {name: FromSub, type: select, use: [subs]}\n"
                                            "  - {name: Everything, type: select, include-all: true, filter: \"^[SL]\"}\n"
                                            "rules:\n  - MATCH,FromSub\n")
                                 .arg(port)
                                 .arg(origin.url(QStringLiteral("/sub.yaml")));
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        // The download goes on after setup has answered, so the queries below must wait for this
        // event or they could see an empty provider.
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("subs")); }).is_object());
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("local")); }).is_object());

        Json provider = core.call(QStringLiteral("getExternalProvider"), "subs")["result"];
        JCOMPARE(provider["name"], Json("subs"));
        JCOMPARE(provider["type"], Json("Proxy"));
        JCOMPARE(provider["vehicle-type"], Json("HTTP"));
        JCOMPARE(provider["count"], Json(1));
        // The four values of the response header come back as numbers under capitalised names,
        // upload=1 as "Upload": 1.
        JCOMPARE(provider["subscription-info"], (Json{{"Upload", 1}, {"Download", 2}, {"Total", 3}, {"Expire", 4}}));
        // Text that is not an ISO date parses to a null date, so this checks the format without
        // knowing the time.
        QVERIFY(!QDateTime::fromString(jsonText(provider["update-at"]), Qt::ISODateWithMs).isNull());
        // The configured path is relative; the core reports it joined to its home directory,
        // without the leading "./".
        const QString path = core.home() + QStringLiteral("/providers/subs.yaml");
        JCOMPARE(provider["path"], Json(toStd(path)));
        // The file holds the downloaded bytes unchanged, not a rewritten form of the parsed list.
        QCOMPARE(readFile(path), proxyList({{QStringLiteral("S1"), upstream.port()}}));
        const Json list = core.call(QStringLiteral("getExternalProviders"))["result"];
        // The list has the providers in the order of the configuration, so index 1 is the inline
        // one. It has no file, and its path is null rather than an empty string.
        QCOMPARE(int(list.size()), 2);
        JCOMPARE(list[1]["vehicle-type"], Json("Inline"));
        JCOMPARE(list[1]["path"], Json());

        Json proxies = core.call(QStringLiteral("getProxies"))["result"]["proxies"];
        JCOMPARE(proxies["FromSub"]["all"], (Json{"S1"}));
        JCOMPARE(proxies["Everything"]["all"], (Json{"S1", "L1"}));
        // The rule leads through FromSub to S1. A direct connection would also make curl succeed,
        // so the upstream's count of one tunnel is what shows the route.
        QCOMPARE(runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                          origin.url(QStringLiteral("/sub.yaml"))}).exitCode, 0);
        QCOMPARE(upstream.tunnels, 1);

        // Update: new content, a new loaded event; a failed download keeps the last content.
        core.clearEvents();
        origin.setRoute(QStringLiteral("/sub.yaml"),
                        {200, proxyList({{QStringLiteral("S1"), upstream.port()}, {QStringLiteral("S2"), upstream.port()}}), {}, 0});
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "subs")["result"], Json(""));
        // The events were cleared before this update, so the "loaded" of the first download cannot
        // end the wait.
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("subs")); }).is_object());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(2));
        origin.setRoute(QStringLiteral("/sub.yaml"), {500, "broken", {}, 0});
        // The answer's result is the error text, and an empty one means success. The count below
        // is still 2, from the update before.
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "subs")["result"]).isEmpty());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(2));
        // An unknown provider name is answered with an error text too, instead of being passed
        // over.
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "nope")["result"]).isEmpty());

        // Side-load: the given content replaces the provider's and its file; bad content changes nothing.
        const QByteArray three = proxyList({{QStringLiteral("A"), 1}, {QStringLiteral("B"), 2}, {QStringLiteral("C"), 3}});
        // The content arrives in the request itself, with no download. The count goes from 2 to 3,
        // and the file then holds exactly the given bytes.
        JCOMPARE(core.call(QStringLiteral("sideLoadExternalProvider"), {{"providerName", "subs"}, {"data", toStd(QString::fromUtf8(three))}})["result"],
                 Json(""));
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(3));
        QCOMPARE(readFile(path), three);
        // This text holds no proxy list, so it is refused, and the count and the group below still
        // show the three entries given before.
        QVERIFY(!jsonText(core.call(QStringLiteral("sideLoadExternalProvider"), {{"providerName", "subs"}, {"data", "just text"}})["result"]).isEmpty());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(3));
        // The group follows its provider: S1 and S2 are gone from it without a new setup.
        JCOMPARE(core.call(QStringLiteral("getProxies"))["result"]["proxies"]["FromSub"]["all"], (Json{"A", "B", "C"}));
    }

    // Bodies by their length, in chunks or to the end of the connection, behind redirects; what a
    // download must refuse is refused with its reason.
    void downloadsReadEveryFramingAndRefuseBadRedirects() {
        // One provider per path covers the ways a body can be framed, redirected or broken.
        // Sixteen paths are split into eight that must load and eight that must be refused.
        RawAnswers server;
        const QByteArray one = proxyList({{QStringLiteral("P1"), 1}});
        const QByteArray two = proxyList({{QStringLiteral("P1"), 1}, {QStringLiteral("P2"), 2}});
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        // The list with one proxy is 64 bytes and the one with two is 119. "/chunked" splits the
        // latter into a chunk of 10 bytes, written as "a" with an extension to skip, and one of
        // 109, written as "6d". "/cut" announces 0x400 = 1024 bytes, sends 64 and closes. Equal
        // repeated lengths are harmless, while differing ones leave the end of the body in doubt.
        // Three interim answers pass and 5000 do not.
        server.answers = {
            {"/length", ok + "Content-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one},
            {"/chunked", ok + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) + ";ext=1\r\n" + two.left(10) + "\r\n" +
                             QByteArray::number(two.size() - 10, 16) + "\r\n" + two.mid(10) + "\r\n0\r\n\r\n"},
            {"/to-end", ok + "\r\n" + one},
            {"/moved", "HTTP/1.1 302 Found\r\nLocation: /chunked\r\nContent-Length: 0\r\n\r\n"},
            {"/other-scheme", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n"},
            {"/loop", "HTTP/1.1 307 Again\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"},
            {"/huge", ok + "Content-Length: 999999999999\r\n\r\n" + one},
            {"/cut", ok + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + one},
            {"/forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
            {"/same-lengths", ok + "Content-Length: " + QByteArray::number(one.size()) + "\r\nContent-Length: " +
                                  QByteArray::number(one.size()) + "\r\n\r\n" + one},
            {"/two-lengths", ok + "Content-Length: 5\r\nContent-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one},
            {"/listed-lengths", ok + "Content-Length: " + QByteArray::number(one.size()) + ", 5\r\n\r\n" + one},
            {"/not-chunked", ok + "Transfer-Encoding: x-chunked\r\n\r\n" + one},
            {"/chunked-not-last", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: x-plain\r\n\r\n" + one},
            {"/interim", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3) + ok + "Content-Length: " +
                             QByteArray::number(one.size()) + "\r\n\r\n" + one},
            {"/endless-interim", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(5000) + ok + "\r\n" + one},
        };
        // A provider is named by its path's index here, "/length" being p0 and "/endless-interim"
        // p15. The tables below find the name through indexOf, so a path in them must also be in
        // this list.
        const QStringList paths = {"/length",       "/chunked",     "/to-end",         "/moved",       "/other-scheme",
                                   "/loop",         "/huge",        "/cut",            "/forbidden",   "/same-lengths",
                                   "/two-lengths",  "/listed-lengths", "/not-chunked", "/chunked-not-last", "/interim",
                                   "/endless-interim"};
        QString yaml = QStringLiteral("proxy-providers:\n");
        for (int i = 0; i < paths.size(); ++i)
            yaml += QStringLiteral("  p%1: {type: http, url: \"%2\", path: ./p%1.yaml, interval: 0}\n").arg(i).arg(server.url(paths[i]));
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(yaml), QString());
        // Messages name the URL from the configuration, even when the failure comes after a
        // redirect.
        const QString base = server.url(QString());
        // A Transfer-Encoding frames in chunks only when chunked is its last coding; else the body runs to the end.
        const QList<std::pair<QString, int>> loaded = {{"/length", 1},       {"/chunked", 2},          {"/to-end", 1},
                                                       {"/moved", 2},        {"/same-lengths", 1},     {"/not-chunked", 1},
                                                       {"/chunked-not-last", 1}, {"/interim", 1}};
        // 67108864 bytes are 64 MiB. "/huge" is refused for its announced length although just 64
        // bytes follow, and its message has no "failed:" because the size limit has a wording of
        // its own.
        const QList<std::pair<QString, QString>> refused = {
            {"/other-scheme", "failed: redirected to a scheme other than http or https"},
            {"/loop", "failed: too many redirects"},
            {"/huge", "is larger than 67108864 bytes"},
            {"/cut", "failed: the server closed the connection"},
            {"/forbidden", "failed: HTTP 403"},
            {"/two-lengths", "failed: protocol error"},
            {"/listed-lengths", "failed: protocol error"},
            {"/endless-interim", "failed: too many interim answers"},
        };
        // The update answers once its download is over, so the count can be read straight away.
        // "/moved" gives 2 because it leads to "/chunked".
        for (const auto &[path, count] : loaded) {
            const std::string name = "p" + std::to_string(paths.indexOf(path));
            JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), name)["result"], Json(""));
            JCOMPARE(core.call(QStringLiteral("getExternalProvider"), name)["result"]["count"], Json(count));
        }
        for (const auto &[path, reason] : refused) {
            const std::string name = "p" + std::to_string(paths.indexOf(path));
            const QString result = jsonText(core.call(QStringLiteral("updateExternalProvider"), name)["result"]);
            // The whole message is compared, so a refusal for some other reason does not pass as
            // the expected one.
            QCOMPARE(result, QStringLiteral("download of %1%2 %3").arg(base, path, reason));
        }
    }

    // A body past the size limit, by a chunk size that would overflow the sum or by a body that
    // runs to its end, is refused as soon as it passes the limit: the connection is closed, the
    // bytes never pile up in memory, and the provider keeps its file.
    void oversizedBodiesAreRefusedWithoutBeingKept_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece");
        // One byte has been read when the next chunk announces 0x7fffffffffffffff, the largest
        // signed 64-bit number. Adding the two would overflow to a negative sum, which a plain
        // comparison with the limit would let through.
        QTest::newRow("chunk size past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n7fffffffffffffff\r\n")
            << QByteArray(1024 * 1024, 'a');
        // The nine-byte line is repeated 116508 times, 1048572 bytes a piece. There is no length
        // to judge beforehand, so the limit can be noticed only by counting what arrives.
        QTest::newRow("body to the end past the limit") << QByteArray("HTTP/1.1 200 OK\r\n\r\n")
                                                        << QByteArray("# filler\n").repeated(1024 * 1024 / 9);
    }
    void oversizedBodiesAreRefusedWithoutBeingKept() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        // Longer than the limit, what the kernel buffers on the way and the server's few pieces ahead
        // together: a core that kept reading past the limit would take it to its end.
        const qint64 total = 64LL * 1024 * 1024 + kernelBufferBytes() + 16LL * 1024 * 1024;
        RawAnswers server;
        // The total is at least 64 + 16 + 16 = 96 MiB, since the kernel's share has a floor of 16
        // MiB. An interval of 0 sends it as fast as it is read.
        server.streams.insert(QStringLiteral("/big"), {head, piece, total, 0});
        CoreHarness core;
        // Under the address sanitizer freed blocks wait in its quarantine and count as resident:
        // a small one keeps the peak about what the core holds.
        QProcessEnvironment env;
        // Added after the options already in the environment, so those are kept.
        env.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":quarantine_size_mb=4"));
        QVERIFY(core.start(env) && core.init());
        const QByteArray old = proxyList({{QStringLiteral("Old"), 1}});
        // Written before the setup, so the provider has earlier content to keep. The checks at the
        // end look for these same bytes and a count of 1.
        core.writeFile(QStringLiteral("providers/big.yaml"), old);
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n  big: {type: http, url: \"%1\", path: ./providers/big.yaml, interval: 0}\n")
                                .arg(server.url(QStringLiteral("/big")))),
                 QString());
        // Read after the setup, so the memory the core needs to start and load its configuration
        // does not count as growth.
        const qint64 before = peakMemory(core.process().processId());
        QVERIFY(before > 0);
        const QString result = jsonText(core.call(QStringLiteral("updateExternalProvider"), "big", 60000)["result"]);
        QCOMPARE(result, QStringLiteral("download of %1 is larger than 67108864 bytes").arg(server.url(QStringLiteral("/big"))));
        // The server also closes a stream that it has sent in full, so this shows the core hung up
        // only together with the next check, that part of the body was never handed over.
        QVERIFY(QTest::qWaitFor([&] { return server.open == 0; }, 5000));
        QVERIFY2(server.streamed < total, qPrintable(QString::number(server.streamed)));
        // The bound is half of the 64 MiB limit: a core that collected the body up to the limit
        // before refusing it would raise its peak past it.
        const qint64 growth = peakMemory(core.process().processId()) - before;
        QVERIFY2(growth < 32LL * 1024 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(growth)));
        QCOMPARE(readFile(core.home() + QStringLiteral("/providers/big.yaml")), old);
        // Hidden files are listed as well, so a partial download left beside the real file under a
        // temporary name would show up here.
        QCOMPARE(QDir(core.home() + QStringLiteral("/providers")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.yaml")});
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "big")["result"]["count"], Json(1));
    }

    // Headers from the configuration go to the provider's own origin only: a redirect to another
    // host or another port of the same host gets the user agent but no credentials or cookies;
    // one on the same origin keeps them.
    void configuredHeadersStayWithTheirHost() {
        // Both servers listen on the same address and differ in port alone, which is enough to
        // make them different origins.
        RawAnswers server, otherPort;
        const QByteArray one = proxyList({{QStringLiteral("P1"), 1}});
        otherPort.answers = {{"/final", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one}};
        // "/same" takes two requests and stays on its origin. "/away" takes three: it goes to
        // another host name and from there back to the first origin. "/port" takes one request
        // here and one at the other server.
        server.answers = {
            {"/port", "HTTP/1.1 302 Found\r\nLocation: " + otherPort.url(QStringLiteral("/final")).toUtf8() + "\r\nContent-Length: 0\r\n\r\n"},
            {"/same", "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n"},
            {"/away", "HTTP/1.1 302 Found\r\nLocation: " + server.url(QStringLiteral("/back"), QStringLiteral("other.test")).toUtf8() +
                          "\r\nContent-Length: 0\r\n\r\n"},
            {"/back", "HTTP/1.1 302 Found\r\nLocation: " + server.url(QStringLiteral("/final")).toUtf8() + "\r\nContent-Length: 0\r\n\r\n"},
            {"/final", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one},
        };
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // Two of these are headers known to carry credentials and the third has a name of its own,
        // so a rule that dropped just the well-known names would fail the test.
        const QString header = QStringLiteral("{Authorization: [\"Bearer s3cret\"], Cookie: [\"session=abc\"], X-Token: [\"t0k\"]}");
        // The hosts entry leads the other name back to this same server, so its requests are
        // recorded in the same list, in order. The header text is put into all three providers.
        QCOMPARE(core.setup(QStringLiteral("hosts: {other.test: 127.0.0.1}\n"
                                           "global-ua: tester/1\n"
                                           "proxy-providers:\n"
                                           "  same: {type: http, url: \"%1\", path: ./same.yaml, interval: 0, header: %3}\n"
                                           "  away: {type: http, url: \"%2\", path: ./away.yaml, interval: 0, header: %3}\n"
                                           "  port: {type: http, url: \"%4\", path: ./port.yaml, interval: 0, header: %3}\n")
                                .arg(server.url(QStringLiteral("/same")), server.url(QStringLiteral("/away")), header, server.url(QStringLiteral("/port")))),
                 QString());
        // The downloads of the setup itself go first.
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("same")); }).is_object());
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("away")); }).is_object());
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("port")); }).is_object());
        // The downloads of the setup have left their heads in both lists; cleared, the counts
        // below belong to one update each.
        server.heads.clear();
        otherPort.heads.clear();
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "same")["result"], Json(""));
        const QList<QByteArray> same = server.heads;
        // The first request and the one after the redirect, both with the configured headers.
        QCOMPARE(same.size(), 2);
        for (const QByteArray &head : same)
            QVERIFY2(head.contains("Authorization: Bearer s3cret") && head.contains("Cookie: session=abc"), head.constData());
        server.heads.clear();
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "away")["result"], Json(""));
        const QList<QByteArray> away = server.heads;
        QCOMPARE(away.size(), 3);
        // The first request goes to the provider's own origin and still has its headers.
        QVERIFY(away[0].contains("Authorization: Bearer s3cret") && away[0].contains("X-Token: t0k"));
        // The second request is at the other host. The third is back at the original origin and
        // must be without the headers too: once dropped, they don't return within the same
        // download.
        for (const QByteArray &head : away.mid(1)) {
            QVERIFY2(!head.contains("s3cret") && !head.contains("session=abc") && !head.contains("t0k"), head.constData());
            QVERIFY2(head.contains("User-Agent: "), head.constData());
        }
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "port")["result"], Json(""));
        // Its one request is the redirected one, which carries the configured user agent and none
        // of the provider's headers.
        QCOMPARE(otherPort.heads.size(), 1);
        QVERIFY2(!otherPort.heads[0].contains("s3cret") && !otherPort.heads[0].contains("session=abc") &&
                     otherPort.heads[0].contains("User-Agent: tester/1"),
                 otherPort.heads[0].constData());
    }

    // The user agent and configured headers are written into download requests: a CR LF in
    // either would add lines, or a request of its own, and a NUL ends a line early for some
    // servers. Such configurations are refused when read, before any download.
    void headerTextWithControlCharactersIsRefusedWhenRead() {
        RawAnswers server;
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // Filling in the URL leaves the second placeholder open. Each case fills it with a header
        // setting, or with nothing when the fault is in the user agent.
        const QString provider = QStringLiteral("proxy-providers:\n  p: {type: http, url: \"%1\", path: ./p.yaml, interval: 0%2}\n")
                                     .arg(server.url(QStringLiteral("/p")));
        // The backslashes are doubled for C++, so the YAML text holds the escapes and the control
        // characters appear only once the core has parsed it. A check of the raw file text would
        // not find them. Written out as they are, they would end the request and begin a second
        // one.
        const QString smuggled = QStringLiteral("\"t\\r\\n\\r\\nGET /smuggled HTTP/1.1\\r\\nHost: x\"");
        struct Case {
            QString yaml;
            QString error;
        };
        // Line breaks and NUL are tried in both the user agent and a header value. The last case
        // puts the break in a header's name, which is refused by the stricter rule for names.
        const QList<Case> cases = {
            {QStringLiteral("global-ua: %1\n").arg(smuggled) + provider.arg(QString()), QStringLiteral("'global-ua' holds a control character")},
            {QStringLiteral("global-ua: \"t\\0x\"\n") + provider.arg(QString()), QStringLiteral("'global-ua' holds a control character")},
            {provider.arg(QStringLiteral(", header: {X-A: [%1]}").arg(smuggled)), QStringLiteral("header 'X-A' holds a control character")},
            {provider.arg(QStringLiteral(", header: {X-A: [\"a\\0b\"]}")), QStringLiteral("header 'X-A' holds a control character")},
            {provider.arg(QStringLiteral(", header: {\"X-A\\r\\nX-B\": [b]}")), QStringLiteral("is not a token")},
        };
        for (const Case &c : cases) {
            const QString error = core.setup(c.yaml);
            QVERIFY2(error.contains(c.error), qPrintable(c.yaml + QStringLiteral(" -> ") + error));
        }
        // Not one request has come in, so the refused configurations did not start a download. If
        // some did, their heads are printed.
        QVERIFY2(server.heads.isEmpty(), server.heads.join("\n---\n").constData());
        // Tabs pass, as in any header value.
        QCOMPARE(core.setup(QStringLiteral("global-ua: \"t\\t1\"\n") + provider.arg(QStringLiteral(", header: {X-A: [\"a\\tb\"]}"))), QString());
        // The setup answers before its download is made, so the request has to be waited for.
        QVERIFY(QTest::qWaitFor([&] { return !server.heads.isEmpty(); }, 5000));
        // The tabs arrive as they were given, and the two lines follow one another directly, with
        // nothing inserted between them.
        QVERIFY2(server.heads.first().contains("User-Agent: t\t1\r\nX-A: a\tb\r\n"), server.heads.first().constData());
    }

    // A server on a public address cannot send a download on to this machine's loopback or a
    // private address; between public addresses, and from a private one, redirects go on. The
    // addresses are those of a network namespace of the test's own.
    void aRedirectFromAPublicAddressNeverLeadsToAPrivateOne() {
        if (const QString why = TestNetns::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The namespace is entered before the server and the core are created, so both live inside
        // it. Being declared first, it is also destroyed after them.
        TestNetns spaces;
        const QString space = spaces.add(QStringLiteral("dl"));
        // Both addresses are put on the namespace's own loopback device, so no outside network is
        // needed to serve from a public one.
        if (space.isEmpty() || !TestNetns::ip({"-n", space, "addr", "add", "203.0.113.10/32", "dev", "lo"}) ||
            !TestNetns::ip({"-n", space, "addr", "add", "169.254.77.1/32", "dev", "lo"}) || !spaces.enter(space))
            QSKIP("network namespaces cannot be made here");
        // Listening on every IPv4 address makes each redirect target reachable on the same port. A
        // redirect that was wrongly followed would load a good list, so it is the guard and not a
        // failed connection that stops it.
        RawAnswers server(QHostAddress::AnyIPv4);
        const QByteArray one = proxyList({{QStringLiteral("P1"), 1}});
        const QString publicHost = QStringLiteral("203.0.113.10");
        const auto to = [&](const QString &host) -> QByteArray {
            return "HTTP/1.1 302 Found\r\nLocation: " + server.url(QStringLiteral("/final"), host).toUtf8() + "\r\nContent-Length: 0\r\n\r\n";
        };
        server.answers = {
            {"/to-loopback", to(QStringLiteral("127.0.0.1"))},
            {"/to-link-local", to(QStringLiteral("169.254.77.1"))},
            {"/to-public", to(publicHost)},
            {"/final", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one},
        };
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // The first three providers start at the public address. The last starts at the loopback
        // and is sent to the public one, the direction that stays allowed.
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n"
                                           "  loopback: {type: http, url: \"%1\", path: ./a.yaml, interval: 0}\n"
                                           "  link-local: {type: http, url: \"%2\", path: ./b.yaml, interval: 0}\n"
                                           "  public: {type: http, url: \"%3\", path: ./c.yaml, interval: 0}\n"
                                           "  local: {type: http, url: \"%4\", path: ./d.yaml, interval: 0}\n")
                                .arg(server.url(QStringLiteral("/to-loopback"), publicHost), server.url(QStringLiteral("/to-link-local"), publicHost),
                                     server.url(QStringLiteral("/to-public"), publicHost), server.url(QStringLiteral("/to-public")))),
                 QString());
        // The provider's name gives its path, "link-local" being served at "/to-link-local".
        for (const char *name : {"loopback", "link-local"}) {
            const QString path = QStringLiteral("/to-%1").arg(QLatin1String(name));
            // The exact reason matters here, since a connection error would also leave the
            // download failed.
            JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), name, 15000)["result"],
                     Json(toStd(QStringLiteral("download of %1 failed: redirected from a public address to a private one")
                                    .arg(server.url(path, publicHost)))));
        }
        // The count shows that the redirect was followed to the list itself, not merely tolerated.
        for (const char *name : {"public", "local"}) {
            JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), name, 15000)["result"], Json(""));
            JCOMPARE(core.call(QStringLiteral("getExternalProvider"), name)["result"]["count"], Json(1));
        }
    }

    // An address of the fake-ip range stands for the name it was given for: a public server that
    // redirects to one reaches what the name resolves to, which is held to the same guard. Here
    // the fake address is put on the namespace's loopback, as the core's own TUN would lead it
    // back to this machine.
    void aFakeAddressIsTakenAsTheNameItStandsFor() {
        if (const QString why = TestNetns::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TestNetns spaces;
        const QString space = spaces.add(QStringLiteral("fk"));
        if (space.isEmpty() || !TestNetns::ip({"-n", space, "addr", "add", "203.0.113.10/32", "dev", "lo"}) || !spaces.enter(space))
            QSKIP("network namespaces cannot be made here");
        // The real answer for the name is the loopback address, so the name is private although
        // the fake address standing for it is not.
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("svc.test"), {{QHostAddress(QStringLiteral("127.0.0.1"))}});
        RawAnswers server(QHostAddress::AnyIPv4);
        const QByteArray one = proxyList({{QStringLiteral("P1"), 1}});
        server.answers.insert("/final", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one);
        // The path has no answer yet, because the fake address is unknown until the core has given
        // it out. A download before that gets a 404 and leaves no file.
        const QString publicUrl = server.url(QStringLiteral("/to-fake"), QStringLiteral("203.0.113.10"));
        const quint16 dnsPort = CoreHarness::freePort();
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // The core answers DNS on its own port from the fake range and asks the local server for
        // the real addresses.
        QCOMPARE(core.setup(QStringLiteral("dns:\n  enable: true\n  listen: 127.0.0.1:%1\n  enhanced-mode: fake-ip\n"
                                           "  fake-ip-range: 198.18.0.1/16\n  nameserver: [%2]\n"
                                           "proxy-providers:\n  fake: {type: http, url: \"%3\", path: ./fake.yaml, interval: 0}\n")
                                .arg(dnsPort)
                                .arg(upstream.address(), publicUrl)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        // This query makes the core assign an address to the name, and the redirect is then built
        // from it.
        const QList<QHostAddress> fake = TestDns::ask(dnsPort, QStringLiteral("svc.test")).addresses;
        QCOMPARE(fake.size(), 1);
        // With the address on this device, a core that connected to it as it stands would reach
        // the server and load the list. The refusal below therefore shows that the name behind it
        // was judged.
        QVERIFY(TestNetns::ip({"-n", space, "addr", "add", fake.first().toString() + QStringLiteral("/32"), "dev", "lo"}));
        server.answers.insert("/to-fake", "HTTP/1.1 302 Found\r\nLocation: " + server.url(QStringLiteral("/final"), fake.first().toString()).toUtf8() +
                                              "\r\nContent-Length: 0\r\n\r\n");
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "fake", 15000)["result"],
                 Json(toStd(QStringLiteral("download of %1 failed: redirected from a public address to a private one").arg(publicUrl))));
        // Neither the 404 nor the refused redirect may leave a file behind.
        QVERIFY(!QFile::exists(core.home() + QStringLiteral("/fake.yaml")));
    }

    // A body that comes a byte at a time keeps the idle wait from ending it: the download still
    // ends at its overall deadline, and the old content stays.
    void aTricklingDownloadEndsAtItsDeadline() {
        RawAnswers server;
        // One byte every 50 ms up to 1048576 bytes would take over 14 hours, so the body cannot
        // end by itself within the test.
        server.streams.insert(QStringLiteral("/slow"), {"HTTP/1.1 200 OK\r\n\r\n", "#", 1 << 20, 50});
        CoreHarness core;
        QProcessEnvironment env;
        // At 50 ms a byte, about 30 bytes arrive before these 1500 ms are over.
        env.insert(QStringLiteral("OSTREL_CORE_TEST_DOWNLOAD_DEADLINE_MS"), QStringLiteral("1500"));
        QVERIFY(core.start(env) && core.init());
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n  slow: {type: http, url: \"%1\", path: ./slow.yaml, interval: 0}\n")
                                .arg(server.url(QStringLiteral("/slow")))),
                 QString());
        const QString id = core.send(QStringLiteral("updateExternalProvider"), "slow");
        // Waiting up to 15 seconds leaves a slow machine room beyond the deadline, while a
        // download without one would still fail the test.
        JCOMPARE(core.waitAnswer(id, 15000)["result"], Json(toStd(QStringLiteral("download of %1 failed: timed out").arg(server.url(QStringLiteral("/slow"))))));
        // The stream is nowhere near its end, so the close comes from the core.
        QVERIFY(QTest::qWaitFor([&] { return server.open == 0; }, 5000));
        QVERIFY(!QFile::exists(core.home() + QStringLiteral("/slow.yaml")));
    }

    // Updates waiting for a download when a reload drops their provider are each answered, with
    // the reason, and the download ends: the control link keeps every place it had.
    void aReloadAnswersTheUpdatesItCancels() {
        RawAnswers server;
        server.silent.insert(QStringLiteral("/hang"));
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n  hang: {type: http, url: \"%1\", path: ./hang.yaml, interval: 0}\n")
                                .arg(server.url(QStringLiteral("/hang")))),
                 QString());
        // The setup's own download must be hanging before the updates are sent, so that they find
        // it under way and have to wait.
        QVERIFY(QTest::qWaitFor([&] { return server.open == 1; }, 5000));
        QStringList ids;
        // These 63 updates and the setupConfig request below make 64 requests at once, as many as
        // the link takes. The reload must still get through while the others wait.
        for (int i = 0; i < 63; ++i)
            ids << core.send(QStringLiteral("updateExternalProvider"), "hang");
        // The new configuration has no providers, so the one being waited for is dropped.
        core.writeFile(QStringLiteral("config.yaml"), "proxies: []\n");
        const QString setup = core.send(QStringLiteral("setupConfig"), {{"selected-map", Json::object()}});
        // Each request is checked by its own id; a single shared answer would leave the others
        // waiting.
        for (const QString &id : ids)
            JCOMPARE(core.waitAnswer(id)["result"], Json("update of provider hang cancelled: the configuration was reloaded"));
        JCOMPARE(core.waitAnswer(setup)["result"], Json(""));
        // The server stays silent on this path, so the connection ends only if the core gives the
        // download up.
        QVERIFY(QTest::qWaitFor([&] { return server.open == 0; }, 5000));
        // Every place is free again: as many requests as the link takes are all answered.
        QStringList more;
        // If a cancelled update had kept its place, the link would be full before the last of
        // these and one would not get this answer.
        for (int i = 0; i < 64; ++i)
            more << core.send(QStringLiteral("getIsInit"));
        for (const QString &id : more)
            JCOMPARE(core.waitAnswer(id)["result"], Json(true));
    }

    // Three rule sets, one from a file, one inline and one downloaded, each reject what they
    // match, and the rest goes direct. All host names lead to the same origin, so whether its page
    // arrives depends on the rules alone.
    void ruleProvidersDecideRuleSets() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        // The first line is a comment and not a rule, which the count of 1 below confirms.
        origin.setRoute(QStringLiteral("/cidr.txt"), {200, "# blocked range\n127.0.0.1/32\n", {}, 0});
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        // The "+." entry covers the domain and all names under it, while the plain one matches
        // that exact name and not those under it.
        core.writeFile(QStringLiteral("rules/ads.yaml"), "payload:\n  - '+.ads.test'\n  - exact.test\n");
        // The hosts entries give every name the loopback address, which the downloaded range
        // holds. With no-resolve that rule looks at destinations given as an address and leaves
        // names alone; without it the names meant to pass would be resolved and rejected as well.
        const QString yaml = QStringLiteral("mixed-port: %1\n"
                                            "hosts: {a.ads.test: 127.0.0.1, exact.test: 127.0.0.1, sub.exact.test: 127.0.0.1,"
                                            " cls.test: 127.0.0.1, ok.test: 127.0.0.1}\n"
                                            "rule-providers:\n"
                                            "  ads: {type: file, behavior: domain, path: rules/ads.yaml}\n"
                                            "  cls: {type: inline, behavior: classical, payload: ['DOMAIN,cls.test']}\n"
                                            "  nets: {type: http, behavior: ipcidr, format: text, url: \"%2\", path: rules/nets.txt}\n"
                                            "rules:\n  - RULE-SET,ads,REJECT\n  - RULE-SET,cls,REJECT\n"
                                            "  - RULE-SET,nets,REJECT,no-resolve\n  - MATCH,DIRECT\n")
                                 .arg(port)
                                 .arg(origin.url(QStringLiteral("/cidr.txt")));
        QCOMPARE(core.setup(yaml), QString());
        core.call(QStringLiteral("startListener"));
        // Until this set is loaded the request to the plain address would fall through to the last
        // rule and pass.
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("nets")); }).is_object());
        const Json rules = core.call(QStringLiteral("getExternalProvider"), "ads")["result"];
        JCOMPARE(rules["type"], Json("Rule"));
        JCOMPARE(rules["vehicle-type"], Json("File"));
        JCOMPARE(rules["count"], Json(2));
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "nets")["result"]["count"], Json(1));
        // The first two names are caught by the file's set. The name below the exact entry is not,
        // and passes. The inline set takes the fourth, nothing matches the fifth, and the bare
        // address falls to the downloaded range.
        const QList<std::pair<QString, bool>> cases = {
            {QStringLiteral("a.ads.test"), false}, {QStringLiteral("exact.test"), false}, {QStringLiteral("sub.exact.test"), true},
            {QStringLiteral("cls.test"), false},   {QStringLiteral("ok.test"), true},     {QStringLiteral("127.0.0.1"), false},
        };
        for (const auto &[host, passes] : cases) {
            const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                                          QStringLiteral("http://%1:%2/hello").arg(host).arg(origin.port())});
            // Both directions are checked at once: the page must arrive where it may pass and must
            // not where a rule rejects it.
            QVERIFY2((r.body == "hello world") == passes, qPrintable(host));
        }
    }

    // A provider whose path climbs out of the home directory does not make the whole configuration
    // fail. The setup succeeds, the reason goes to the log, and an update of that provider is
    // answered with an error.
    void providerPathsStayInsideHome() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // Asked for before the setup, because the message is logged while the configuration is
        // being applied.
        core.call(QStringLiteral("startLog"));
        const QString yaml = QStringLiteral("proxy-providers:\n  bad: {type: inline, payload: []}\n"
                                            "rule-providers:\n  esc: {type: http, behavior: domain, url: \"http://127.0.0.1:1/x\", path: ../../escape.yaml}\n"
                                            "rules:\n  - RULE-SET,esc,REJECT\n  - MATCH,DIRECT\n");
        QCOMPARE(core.setup(yaml), QString());
        // The match is on a part of the text, so the rest of the message may change.
        const Json log = core.waitEvent([](const Json &e) {
            return e["type"] == Json("log") && jsonText(e["data"]["Payload"]).contains(QStringLiteral("outside the home directory"));
        });
        QVERIFY(log.is_object());
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "esc")["result"]).isEmpty());
    }

    // The number given is the name of the profile's directory under profiles/providers. A second
    // profile with the same layout shows that the removal goes no further than the one asked for.
    void clearEffectRemovesTheProfileProviders() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        core.writeFile(QStringLiteral("profiles/providers/5/proxies/abc"), "x");
        core.writeFile(QStringLiteral("profiles/providers/6/proxies/abc"), "x");
        JCOMPARE(core.call(QStringLiteral("clearEffect"), 5)["result"], Json(""));
        // The directory itself must be gone, not just the file in it.
        QVERIFY(!QDir(core.home() + QStringLiteral("/profiles/providers/5")).exists());
        QVERIFY(QDir(core.home() + QStringLiteral("/profiles/providers/6")).exists());
    }
};

// Makes a main function with an application object but no GUI, which gives the sockets, timers and
// waits above the event loop they need without a display.
QTEST_GUILESS_MAIN(OstrelCoreProvidersTest)
#include "ostrel_core_providers_test.moc"
