// The core's DNS values: the wire format, the TTL cache (with a clock of the test's own) and the
// fake address pool.
#include "dns/dns_cache.h"
#include "dns/dns_message.h"
#include "dns/fake_ip_pool.h"

#include <QTest>

// A namespace of its own: the grouped build compiles this file together with others.
namespace core_dns_message_test {

using namespace dns;
using namespace std::chrono_literals;

namespace {

// The result of nameFromText is dropped here, so pass only names known to be valid; the refusals
// are tested on nameFromText itself in namesAsText.
std::string wire(const char *text) {
    std::string out;
    nameFromText(text, out);
    return out;
}

// The address is a number whose top byte comes first on the wire: 0x01020304 becomes the bytes 1,
// 2, 3, 4.
Record a(const char *name, uint32_t address, uint32_t ttl) {
    const uint8_t bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    return addressRecord(wire(name), bytes, 4, ttl);
}

// The target goes into rdata as a full uncompressed name, the same form in which parse hands it
// back, so the two can be compared.
Record cname(const char *name, const char *target, uint32_t ttl = 60) {
    Record r;
    r.name = wire(name);
    r.type = CNAME;
    r.ttl = ttl;
    r.rdata = wire(target);
    return r;
}

// The rdata is two names followed by five 32-bit numbers, high byte first, with the minimum last.
// The record's TTL and the minimum are separate arguments because a negative answer lives for the
// smaller of the two.
Record soa(uint32_t ttl, uint32_t minimum) {
    Record r;
    r.name = wire("test");
    r.type = SOA;
    r.ttl = ttl;
    r.rdata = wire("ns.test") + wire("admin.test");
    for (const uint32_t v : {1u, 3600u, 600u, 86400u, minimum}) {
        r.rdata.push_back(char(v >> 24));
        r.rdata.push_back(char(v >> 16));
        r.rdata.push_back(char(v >> 8));
        r.rdata.push_back(char(v));
    }
    return r;
}

// Takes the length from the string, since wire names and addresses may hold zero bytes that would
// end a C string early.
QByteArray bytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

} // namespace

// Each slot builds its own messages, cache or pool, so none depends on another having run. The
// slot hostileMessagesAreRefused runs once for each row its _data function adds.
class OstrelCoreDnsMessageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagesSurviveTheRoundTrip() {
        Message m;
        m.id = 0xBEEF;
        m.flags = kFlagQr | kFlagRd | kFlagRa;
        m.questions.push_back({wire("WWW.Example.test"), A, kClassIn});
        m.answers = {cname("www.example.test", "edge.cdn.test"), a("edge.cdn.test", 0x01020304, 30), a("other.test", 0x05060708, 30)};
        Record mx;
        mx.name = wire("example.test");
        mx.type = MX;
        mx.ttl = 60;
        // The length 2 is needed: without it the string would end at the leading zero byte of the
        // preference.
        mx.rdata = std::string("\x00\x0a", 2) + wire("mail.example.test");
        m.answers.push_back(mx);
        m.authority = {soa(300, 60)};
        m.edns = true;

        const std::string out = build(m);
        Message back;
        QCOMPARE(parse(out, back), ParseStatus::Ok);
        QCOMPARE(back.id, m.id);
        QCOMPARE(back.flags, m.flags);
        QCOMPARE(bytes(back.questions[0].name), bytes(m.questions[0].name));  // letter case kept
        QCOMPARE(back.answers.size(), m.answers.size());
        for (size_t i = 0; i < m.answers.size(); ++i) {
            QVERIFY(sameName(back.answers[i].name, m.answers[i].name));
            // Names inside rdata expanded again (compression may take another letter case).
            QCOMPARE(bytes(lowerName(back.answers[i].rdata)), bytes(lowerName(m.answers[i].rdata)));
        }
        // Compared without lowering the case: the only part these names share with others in the
        // message is "test", which is in small letters everywhere, so compression cannot change
        // them.
        QCOMPARE(bytes(back.authority[0].rdata), bytes(m.authority[0].rdata));
        QVERIFY(back.edns);
        QCOMPARE(back.ednsSize, kEdnsSize);
        // Names are compressed: every name written out would take 245 bytes.
        QVERIFY2(out.size() <= 200, qPrintable(QString::number(out.size())));

        // The addresses of the question follow the CNAME; an unrelated record does not count.
        const auto addresses = answerAddresses(back, wire("www.example.test"), A);
        QCOMPARE(addresses.size(), size_t(1));
        QCOMPARE(bytes(addresses[0]), QByteArray("\x01\x02\x03\x04", 4));
    }

    void namesAsText() {
        // The closing dot is accepted and does not come back, and the text form is in small
        // letters whatever the wire form held.
        QCOMPARE(QString::fromStdString(nameToText(wire("WWW.Example.Test."))), QStringLiteral("www.example.test"));
        // A dot inside a label cannot pass for a label boundary.
        std::string odd = std::string("\x03" "a.b" "\x04" "test", 9) + '\0';
        // The dot inside the label is written as a backslash and its decimal code in three digits,
        // 046. The label is 3 bytes long, so a plain "a.b.test" would look like three labels
        // instead of two.
        QCOMPARE(QString::fromStdString(nameToText(odd)), QStringLiteral("a\\046b.test"));
        std::string out;
        // Empty text is the root name: no labels, just the closing zero byte.
        QVERIFY(nameFromText("", out) && out == std::string(1, '\0'));
        QVERIFY(!nameFromText("a..b", out));
        // A label holds at most 63 bytes, so 64 is the first length refused.
        QVERIFY(!nameFromText(std::string(64, 'x') + ".test", out));
        std::string long255;
        for (int i = 0; i < 64; ++i)
            long255 += "abc.";
        // Each "abc" takes 4 bytes with its length byte, so 64 of them and the closing zero make
        // 257, over the 255 a name may take on the wire. Each label is fine by itself.
        QVERIFY(!nameFromText(long255, out));
    }

    void hostileMessagesAreRefused_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("status");
        // A bare header announcing one question. It is 12 bytes long, so the name appended to it
        // starts at offset 12, which is the 0x0C in the pointers below.
        const QByteArray query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
        const QByteArray tail("\x00\x01\x00\x01", 4);
        // 40 questions, each name pointing at the one before: the last ones take too many hops.
        QByteArray manyHops = QByteArray("\x12\x34\x01\x00\x00\x28\x00\x00\x00\x00\x00\x00", 12) + QByteArray("\x01" "a" "\x00", 3) + tail;
        // The first question takes 7 bytes, so the second starts at 19, and each one after that
        // takes 6. Every pointer goes backwards to a valid name and the count of 40 (0x28) is
        // right, so only the number of hops, 39 for the last name, is left to refuse.
        for (int i = 1, previous = 12; i < 40; ++i) {
            const int here = manyHops.size();
            manyHops.append(char(0xC0 | (previous >> 8)));
            manyHops.append(char(previous & 0xFF));
            manyHops += tail;
            previous = here;
        }
        QTest::newRow("short") << QByteArray("\x12\x34", 2) << int(ParseStatus::TooShort);
        QTest::newRow("loop") << query + QByteArray("\x01" "a" "\xC0\x0C", 4) + tail << int(ParseStatus::Malformed);
        QTest::newRow("self pointer") << query + QByteArray("\xC0\x0C", 2) + tail << int(ParseStatus::Malformed);
        // 0x12 is offset 18, the first byte after the question. The padding puts the target inside
        // the packet, so the pointer is refused for its direction and not for leaving the packet.
        QTest::newRow("forward pointer") << query + QByteArray("\xC0\x12", 2) + tail + QByteArray(8, 'x') << int(ParseStatus::Malformed);
        QTest::newRow("40 hops") << manyHops << int(ParseStatus::Malformed);
        // The top bits of 0x41 are 01, neither a plain length (00) nor a pointer (11). Read as a
        // length it would be 65, and the 65 letters are there to match it.
        QTest::newRow("extended label") << query + QByteArray("\x41", 1) + QByteArray(65, 'a') + tail << int(ParseStatus::Malformed);
        // A question takes at least 5 bytes, so the 64 zeros hold 12 at most, far from the 65535
        // announced.
        QTest::newRow("counts beyond the packet") << QByteArray("\x12\x34\x01\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12) + QByteArray(64, '\0')
                                                  << int(ParseStatus::Malformed);
        QTest::newRow("trailing bytes") << query + QByteArray("\x00", 1) + tail + "x" << int(ParseStatus::Malformed);
        // The length field says 3 and 3 bytes follow, so the record is whole; it is wrong only
        // because an A record needs 4.
        QTest::newRow("A of 3 bytes") << QByteArray("\x12\x34\x81\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12) +
                                             QByteArray("\x00\x00\x01\x00\x01\x00\x00\x00\x10\x00\x03\x01\x02\x03", 14)
                                      << int(ParseStatus::Malformed);
        QTest::newRow("two OPT records") << QByteArray("\x12\x34\x01\x00\x00\x00\x00\x00\x00\x00\x00\x02", 12) +
                                                QByteArray("\x00\x00\x29\x04\xd0\x00\x00\x00\x00\x00\x00", 11).repeated(2)
                                         << int(ParseStatus::Malformed);
    }
    void hostileMessagesAreRefused() {
        QFETCH(QByteArray, packet);
        QFETCH(int, status);
        Message m;
        QCOMPARE(int(parse(std::string_view(packet.constData(), size_t(packet.size())), m)), status);
        // The "short" row ends before the header does, so nothing is asked of its id. The other
        // packets all start with 0x1234.
        if (status == int(ParseStatus::Malformed))
            QCOMPARE(m.id, quint16(0x1234));  // enough is known to refuse it
    }

    void anAnswerTooLargeIsTruncated() {
        Message m;
        m.id = 7;
        m.flags = kFlagQr;
        m.questions.push_back({wire("many.test"), A, kClassIn});
        for (uint32_t i = 0; i < 40; ++i)
            m.answers.push_back(a("many.test", i, 60));
        m.edns = true;
        Message back;
        // Even with its name compressed to a pointer, an A record takes 16 bytes, so 40 of them
        // need 640 and cannot fit in 512. The answers are dropped as a whole, while the question
        // and the EDNS record stay.
        QCOMPARE(parse(build(m, 512), back), ParseStatus::Ok);
        QVERIFY(back.flags & kFlagTc);
        QVERIFY(back.answers.empty());
        QCOMPARE(back.questions.size(), size_t(1));
        QVERIFY(back.edns);
        QCOMPARE(parse(build(m, 65535), back), ParseStatus::Ok);
        QCOMPARE(back.answers.size(), size_t(40));
    }

    void theCacheHonoursTtls() {
        TimePoint now{};
        // The cache reads the time through this reference, so it passes only when the test moves
        // now. The 2 is the number of entries it may hold.
        Cache cache(2, [&] { return now; });
        Answer positive;
        positive.answers = {a("x.test", 1, 60), a("x.test", 2, 300)};
        const std::string key = Cache::key(wire("X.test"), A);
        cache.put(key, positive);
        Answer out;
        QVERIFY(cache.get(Cache::key(wire("x.TEST"), A), out));  // names in any letter case
        QCOMPARE(out.answers[0].ttl, 60u);
        // The entry lives as long as its shortest TTL, 60 seconds. After 59 the records show what
        // is left: 60 - 59 = 1 and 300 - 59 = 241. One second later the whole answer is gone,
        // though the second record had 240 to go, and the failed get has removed the entry.
        now += 59s;
        QVERIFY(cache.get(key, out));
        QCOMPARE(out.answers[0].ttl, 1u);
        QCOMPARE(out.answers[1].ttl, 241u);
        now += 1s;
        QVERIFY(!cache.get(key, out));
        QCOMPARE(cache.size(), size_t(0));

        struct Case {
            const char *what;
            Answer answer;
            uint32_t seconds;
        };
        Answer nx;
        nx.rcode = NxDomain;
        nx.authority = {soa(3600, 30)};
        Answer noData;
        noData.authority = {soa(20, 600)};
        Answer bare;
        bare.rcode = NxDomain;
        Answer failure;
        failure.rcode = ServFail;
        Answer zero;
        zero.answers = {a("z.test", 1, 0)};
        Answer huge;
        huge.answers = {a("h.test", 1, 0x80000001u)};  // top bit set: read as zero
        const Case cases[] = {
            {"no such name: the SOA minimum", nx, 30},
            {"no data: the SOA's own TTL", noData, 20},
            {"negative without SOA", bare, 0},
            {"server failure", failure, 0},
            {"TTL 0", zero, 0},
            {"TTL with the top bit", huge, 0},
            {"positive", positive, 60},
        };
        for (const Case &c : cases)
            QVERIFY2(Cache::lifetime(c.answer) == c.seconds, c.what);

        // Two entries at most: the least recently used goes.
        const std::string k1 = Cache::key(wire("one.test"), A), k2 = Cache::key(wire("two.test"), A),
                          k3 = Cache::key(wire("three.test"), A);
        cache.put(k1, positive);
        cache.put(k2, positive);
        // This read makes k1 the more recently used, so k3 pushes out k2. Without it k1 would be
        // the one to go. The clock stands still here, so expiry plays no part.
        QVERIFY(cache.get(k1, out));
        cache.put(k3, positive);
        QVERIFY(cache.get(k1, out));
        QVERIFY(!cache.get(k2, out));
        QVERIFY(cache.get(k3, out));
    }

    void fakeAddressesAreStableAndRecycled() {
        const uint32_t base = 0xC6120000;  // 198.18.0.0
        // .0 is the network, .1 the range's own address, .7 the broadcast: .2 to .6 are given out.
        FakeIpPool pool(base + 1, 29);
        QCOMPARE(pool.capacity(), 5u);
        for (uint32_t i = 0; i < 5; ++i)
            QCOMPARE(pool.addressOf("n" + std::to_string(i) + ".test"), base + 2 + i);
        QCOMPARE(pool.addressOf("n0.test"), base + 2);  // stable, and now the most recent
        QCOMPARE(pool.addressOf("new.test"), base + 3);  // takes the least recently used, n1's
        std::string name;
        QVERIFY(pool.nameOf(base + 3, name) && name == "new.test");
        QVERIFY(pool.nameOf(base + 2, name) && name == "n0.test");
        QVERIFY(!pool.nameOf(base + 1, name));
        QVERIFY(!pool.nameOf(base + 7, name));
        QVERIFY(!pool.nameOf(0x0A000001, name));
        // The lookups by name and address since n1 went touched only n0 and new.test, already the
        // two most recent, so n2 with base + 4 is next in line.
        QCOMPARE(pool.addressOf("n1.test"), base + 4);  // n1 lost its address; n2 is the oldest now
        // base + 8 is the first address past the /29.
        QVERIFY(pool.contains(base + 6) && !pool.contains(base + 8));

        // Written as the network itself, the range gives out every host address.
        FakeIpPool network(base, 30);
        // A /30 has 4 addresses; without the network and the broadcast, .1 and .2 remain.
        QCOMPARE(network.capacity(), 2u);
        QCOMPARE(network.addressOf("a.test"), base + 1);
        QCOMPARE(network.addressOf("b.test"), base + 2);
    }
};

} // namespace core_dns_message_test

using core_dns_message_test::OstrelCoreDnsMessageTest;

// Runs the slots under a core application, with no GUI needed. The .moc include below must stay,
// because a class with Q_OBJECT declared in a .cpp file gets its meta-object code from there.
QTEST_GUILESS_MAIN(OstrelCoreDnsMessageTest)
#include "ostrel_core_dns_message_test.moc"
