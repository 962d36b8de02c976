/*
 * Checks the address ranges returned by publicRouteAddresses in two ways: the list's exact shape
 * at chosen positions, and the answer it gives for sample addresses. Each coverage row is parsed
 * into a host and tried against the ranges in turn, so an uncovered address is one that lies in a
 * gap between them. No network is needed.
 */
#include "models/route_address.h"

#include <QHostAddress>
#include <QTest>

namespace {

// Qt matches a subnet only with a host of the same protocol, so IPv4 rows are decided by the IPv4
// ranges and IPv6 rows by the IPv6 ones.
bool covered(const QString &address) {
    const QHostAddress host(address);
    for (const QString &cidr : publicRouteAddresses())
        if (host.isInSubnet(QHostAddress::parseSubnet(cidr)))
            return true;
    return false;
}

} // namespace

class RouteAddressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listShape() {
        const QStringList &list = publicRouteAddresses();
        QCOMPARE(list.size(), 82);
        QCOMPARE(list.first(), QStringLiteral("1.0.0.0/8"));
        QCOMPARE(list.at(73), QStringLiteral("255.255.255.254/32"));
        QVERIFY(list.contains(QStringLiteral("169.128.0.0/10")));
        // The eight IPv6 ranges leave out fc00::/7, fe80::/10 and ff00::/8: f800::/6 ends at fbff,
        // and fe00::/9 ends at fe7f, just below fe80.
        QCOMPARE(list.mid(74), (QStringList{"::/1", "8000::/2", "c000::/3", "e000::/4", "f000::/5", "f800::/6",
                                            "fe00::/9", "fec0::/10"}));
    }

    void coverage_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("cgnat") << "100.64.0.1" << true;
        QTest::newRow("benchmark range") << "198.18.0.1" << true;
        QTest::newRow("public") << "8.8.8.8" << true;
        QTest::newRow("last public") << "255.255.255.254" << true;
        QTest::newRow("private 10") << "10.1.2.3" << false;
        QTest::newRow("private 172") << "172.20.0.1" << false;
        QTest::newRow("private 192") << "192.168.1.1" << false;
        QTest::newRow("multicast") << "224.0.0.251" << false;
        QTest::newRow("link-local") << "169.254.1.1" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("broadcast") << "255.255.255.255" << false;
        QTest::newRow("v6 global") << "2001:db8::1" << true;
        QTest::newRow("v6 ula") << "fd00::1" << false;
        QTest::newRow("v6 link-local") << "fe80::1" << false;
        QTest::newRow("v6 multicast") << "ff02::1" << false;
        QTest::newRow("v6 site-local") << "fec0::1" << true;
    }

    void coverage() {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        QCOMPARE(covered(address), expected);
    }
};

QTEST_GUILESS_MAIN(RouteAddressTest)
#include "route_address_test.moc"
