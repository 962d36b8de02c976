/*
 * Checks the way of a deep link from its arrival to the handler. The link manager is fed by an
 * in-memory source, which shows what it subscribes to, hands on and logs. The channel is tried
 * with direct deliveries and with real local sockets in the same process. Channel and test share
 * one thread, so links and replies move only while the event loop runs, and the order of writes,
 * waits and event processing matters in those cases.
 */
#include "console_capture.h"
#include "common/common_print.h"
#include "common/deep_link_channel.h"
#include "common/link_manager.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A link source that the test pushes links into; it counts live subscriptions.
struct FakeStream {
    // Slots are never removed, only emptied, so an index held by an unsubscribe function stays
    // valid.
    QList<std::function<void(const QString &)>> receivers;
    int live = 0;

    // The returned functions hold a pointer to this object, so it has to outlive the manager that
    // uses them. The test declares it first for that reason.
    LinkManager::LinkStream stream() {
        return [this](std::function<void(const QString &)> receiver) {
            const qsizetype index = receivers.size();
            receivers << std::move(receiver);
            ++live;
            return std::function<void()>([this, index] {
                receivers[index] = {};
                // The count drops on each call, so a subscription ended twice would show up as a
                // wrong number.
                --live;
            });
        };
    }
    void push(const QString &link) {
        // A receiver must not subscribe from inside the call, as that would grow the list during
        // the loop.
        for (const auto &receiver : receivers)
            if (receiver)
                receiver(link);
    }
};

} // namespace

class LinkManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installConfigUrl_data() {
        QTest::addColumn<QString>("link");
        // The optional keeps a link without a url parameter (no value) apart from one whose url is
        // empty (an empty string).
        QTest::addColumn<std::optional<QString>>("url");
        // The query is split before it is decoded. The encoded & inside the value therefore stays
        // part of it, and c=2 does not become a parameter of the link itself.
        QTest::newRow("encoded url") << "kyv://install-config?url=https%3A%2F%2Fsub.example.com%2Fa%3Fb%3D1%26c%3D2"
                                     << std::optional<QString>("https://sub.example.com/a?b=1&c=2");
        QTest::newRow("other parameters too") << "kyv://install-config?name=x&url=https%3A%2F%2Fa.example"
                                              << std::optional<QString>("https://a.example");
        QTest::newRow("any scheme") << "whatever://install-config?url=u" << std::optional<QString>("u");
        QTest::newRow("empty url") << "kyv://install-config?url=" << std::optional<QString>("");
        QTest::newRow("no url") << "kyv://install-config?name=x" << std::optional<QString>();
        QTest::newRow("no query") << "kyv://install-config" << std::optional<QString>();
        // The host decides: a url parameter under another host is ignored.
        QTest::newRow("other host") << "kyv://open?url=https%3A%2F%2Fa.example" << std::optional<QString>();
        QTest::newRow("not a link") << "%%%" << std::optional<QString>();
    }

    void installConfigUrl() {
        QFETCH(QString, link);
        QFETCH(std::optional<QString>, url);
        QCOMPARE(LinkManager::installConfigUrl(link), url);
    }

    void listensOnceAndLogsWithoutQuery() {
        ConsoleCapture console;
        FakeStream source;
        LinkManager manager;
        manager.setLinkStream(source.stream());
        QStringList handled;
        manager.initAppLinksListen([&](const QString &url) { handled << url; });
        manager.initAppLinksListen([&](const QString &url) { handled << url; });
        QCOMPARE(source.live, 1); // the second call replaced the first subscription
        QCOMPARE(console.lines, (QStringList{"[APP] initAppLinksListen", "[APP] initAppLinksListen"}));

        // The handler must get the whole decoded address, while the log shows only scheme and
        // host, as the query may carry a token.
        source.push(QStringLiteral("kyv://install-config?url=https%3A%2F%2Fa.example%2Fs%3Ftoken%3Dsecret"));
        source.push(QStringLiteral("kyv://install-config"));
        // This host is not install-config, so the handler stays silent, but the link is still
        // logged, without user, password and path.
        source.push(QStringLiteral("kyv://user:pw@somewhere/path/token?url=x"));
        QCOMPARE(handled, QStringList{"https://a.example/s?token=secret"});
        // The first two lines come from the two listen calls above.
        QCOMPARE(console.lines.mid(2), (QStringList{"[APP] onAppLink: kyv://install-config",
                                                    "[APP] onAppLink: kyv://install-config",
                                                    "[APP] onAppLink: kyv://somewhere"}));

        manager.destroy();
        QCOMPARE(source.live, 0);
        QVERIFY(!manager.listening());
        // The slot is empty by now, so the late link reaches nobody and the count stays at 1.
        source.push(QStringLiteral("kyv://install-config?url=late"));
        QCOMPARE(handled.size(), 1);
        manager.destroy(); // twice is harmless
    }

    void channelQueuesUntilSubscribed() {
        DeepLinkChannel channel;
        channel.deliver(QStringLiteral("kyv://install-config?url=1"));
        channel.deliver(QStringLiteral("kyv://install-config?url=2"));
        QStringList got;
        auto unsubscribe = channel.subscribe([&](const QString &link) { got << link; });
        QVERIFY(got.isEmpty()); // delivered on the event loop, not inside subscribe
        // One turn of the event loop hands over both waiting links, in the order they came.
        QCoreApplication::processEvents();
        QCOMPARE(got, (QStringList{"kyv://install-config?url=1", "kyv://install-config?url=2"}));
        channel.deliver(QStringLiteral("kyv://install-config?url=3"));
        QCoreApplication::processEvents();
        QCOMPARE(got.size(), 3);

        unsubscribe();
        // With no subscriber the channel keeps the link and does not drop it, even after an
        // earlier subscription has ended.
        channel.deliver(QStringLiteral("kyv://install-config?url=4"));
        QCoreApplication::processEvents();
        QCOMPARE(got.size(), 3);
        // The link waits for the next subscriber.
        QStringList later;
        auto again = channel.subscribe([&](const QString &link) { later << link; });
        QCoreApplication::processEvents();
        QCOMPARE(later, QStringList{"kyv://install-config?url=4"});
        unsubscribe(); // an old unsubscribe does not cut the newer subscriber
        channel.deliver(QStringLiteral("kyv://install-config?url=5"));
        QCoreApplication::processEvents();
        // One link was waiting and one came live, which makes two.
        QCOMPARE(later.size(), 2);
    }

    void channelServesSocketPeers() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.sock"));
        DeepLinkChannel channel;
        channel.listen(path);
        QVERIFY(channel.isListening());
        QStringList got;
        auto unsubscribe = channel.subscribe([&](const QString &link) { got << link; });

        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        // Both links go out in one write, so the channel has to split them at the line breaks.
        client.write("kyv://install-config?url=a\nkyv://install-config?url=b\n");
        QTRY_COMPARE(got, (QStringList{"kyv://install-config?url=a", "kyv://install-config?url=b"}));
        // Each link is answered with "ok" and a line break, 3 bytes, so two answers make 6.
        // Waiting for the full count keeps the read from catching only the first.
        QTRY_COMPARE(client.bytesAvailable(), qint64(6));
        QCOMPARE(client.readAll(), QByteArray("ok\nok\n"));

        // A peer that sends an endless line is cut off.
        ConsoleCapture console;
        // There is no line break in these bytes, so the channel has to act on the length alone and
        // cannot wait for the line to end.
        client.write(QByteArray(DeepLinkChannel::maxLinkLength + 10, 'x'));
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(got.size(), 2);
        QCOMPARE(console.lines, QStringList{"[APP] deep link too long, connection dropped"});
        unsubscribe();
    }

    // A later start that gave up waiting before the channel read its lines (this process was
    // stopped or busy) has told its user the links were not handed over: they are not taken.
    void channelDropsTheLinksOfAPeerThatLeft() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.sock"));
        DeepLinkChannel channel;
        channel.listen(path);
        QStringList got;
        auto unsubscribe = channel.subscribe([&](const QString &link) { got << link; });
        ConsoleCapture console;
        {
            QLocalSocket client;
            client.connectToServer(path);
            QVERIFY(client.waitForConnected(2000));
            client.write("kyv://install-config?url=stale\n");
            // abort throws away unsent data, so the line has to be written out first. These waits
            // serve only the client's socket and do not run the event loop, so the channel has not
            // read anything yet.
            QVERIFY(client.waitForBytesWritten(2000));
            client.abort();
        }
        // Only now does the channel see the connection and its buffered line.
        QTRY_COMPARE(console.lines, QStringList{"[APP] a later start stopped waiting: its deep links are dropped"});
        // Links reach subscribers through the event loop, so one more turn gives a wrongly
        // accepted link the chance to show up before the check.
        QCoreApplication::processEvents();
        QVERIFY(got.isEmpty());

        // The next peer is served as before.
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        // A peer that stays connected gets its link through, so only the one that left was
        // dropped.
        client.write("kyv://install-config?url=fresh\n");
        QTRY_COMPARE(got, QStringList{"kyv://install-config?url=fresh"});
        unsubscribe();
    }

    void linksAmongArguments() {
        // Options, plain words and file paths are passed over, and the links keep their order.
        QCOMPARE(DeepLinkChannel::linksIn({"/usr/bin/app", "--silent", "kyv://install-config?url=x", "plain",
                                           "/home/u/file.yaml", "kyv://install-config?url=y"}),
                 (QStringList{"kyv://install-config?url=x", "kyv://install-config?url=y"}));
        // The first argument is the program's own name and is skipped even when it looks like a
        // link.
        QVERIFY(DeepLinkChannel::linksIn({"kyv://install-config?url=program-name-is-skipped"}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LinkManagerTest)
#include "link_manager_test.moc"
