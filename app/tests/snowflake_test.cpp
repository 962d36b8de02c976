/*
 * Exercises the id generator in two ways: private Snowflake instances on a lambda clock, where
 * exact bit values can be asserted, and the shared snowflake() on real time, where only order,
 * uniqueness and the worker number can. Each lambda captures a local by reference, so a test moves
 * time by changing that local between draws. The last tests cover buildId, which keeps a given id
 * or draws a new one, and the two kinds of text id.
 */
#include "common/errors.h"
#include "common/snowflake.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <thread>

class SnowflakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bitLayout() {
        qint64 now = Snowflake::epochMs;
        Snowflake generator([&] { return now; });
        QCOMPARE(generator.id(), qint64(4096)); // worker 1, sequence 0 at the epoch itself
        QCOMPARE(generator.id(), qint64(4097));
        now = Snowflake::epochMs + 3;
        const qint64 id = generator.id();
        // Time sits above bit 22, the worker above bit 12, the sequence below: 3 * 4194304 + 4096
        // = 12587008. The new millisecond restarts the sequence, although two ids were drawn
        // before.
        QCOMPARE(id, (qint64(3) << 22) | (1 << 12));
        QCOMPARE(Snowflake::timestampOf(id), Snowflake::epochMs + 3);
        QCOMPARE(Snowflake::workerOf(id), qint64(1));
        QCOMPARE(Snowflake::sequenceOf(id), qint64(0));

        // A real id today is beyond 2^53, where doubles lose integers.
        QVERIFY(snowflake().id() > (qint64(1) << 53));
    }

    void sequenceWrapWaitsForNextMillisecond() {
        const qint64 start = Snowflake::epochMs + 1000;
        int reads = 0;
        // The clock shows one millisecond for the first 4097 reads, then moves on.
        Snowflake generator([&] { return ++reads <= 4097 ? start : start + 1; });
        qint64 previous = -1;
        // The sequence has 12 bits, so one millisecond holds 4096 ids, numbered 0 to 4095. Each
        // draw uses one clock read, which leaves read 4097 to the draw that finds the sequence
        // used up.
        for (int i = 0; i < 4096; ++i) {
            const qint64 id = generator.id();
            QVERIFY(id > previous);
            QCOMPARE(Snowflake::sequenceOf(id), qint64(i));
            previous = id;
        }
        // This draw still sees the old millisecond first and must read the clock again; wrapping
        // to 0 within it would repeat the first id.
        const qint64 wrapped = generator.id();
        QVERIFY(wrapped > previous);
        QCOMPARE(Snowflake::timestampOf(wrapped), start + 1);
        QCOMPARE(Snowflake::sequenceOf(wrapped), qint64(0));
    }

    void clockMovedBackwards() {
        qint64 now = Snowflake::epochMs + 500;
        Snowflake generator([&] { return now; });
        const qint64 first = generator.id();
        now -= 5;
        try {
            generator.id();
            // QFAIL returns from the test, so the checks below run only after the exception was
            // caught.
            QFAIL("expected a failure");
        } catch (const InvalidArgumentError &e) {
            QCOMPARE(e.message(), QStringLiteral("Clock moved backwards. Refusing to generate id for 5 milliseconds"));
        }
        // The failure left the state as it was: back at the same millisecond the sequence goes on.
        now += 5;
        QCOMPARE(generator.id(), first + 1);
    }

    void strictlyIncreasingAcrossThreads() {
        constexpr int threads = 4;
        constexpr int perThread = 20000;
        std::vector<std::vector<qint64>> drawn(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The outer vector has its full size before any thread starts and each thread fills
            // only its own inner one, so the lists need no lock.
            workers.emplace_back([&, t] {
                drawn[t].reserve(perThread);
                for (int i = 0; i < perThread; ++i)
                    drawn[t].push_back(snowflake().id());
            });
        }
        for (auto &w : workers)
            w.join();
        QSet<qint64> all;
        for (const auto &ids : drawn) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i > 0)
                    QVERIFY(ids[i] > ids[i - 1]);
                QCOMPARE(Snowflake::workerOf(ids[i]), qint64(1));
                all.insert(ids[i]);
            }
        }
        QCOMPARE(all.size(), threads * perThread);
        // Ids drawn after the threads finished are above every one of theirs.
        const qint64 later = snowflake().id();
        for (const auto &ids : drawn)
            QVERIFY(later > ids.back());
    }

    void buildIdKeepsGivenId() {
        QCOMPARE(buildId(qint64(42)), qint64(42));
        const qint64 before = snowflake().id();
        QVERIFY(buildId(std::nullopt) > before);
    }

    void textIds() {
        const QRegularExpression unique(QStringLiteral("^(\\d+)([a-z]{8})$"));
        // Taken before the id is made, to bound its microsecond prefix from below.
        const auto before = QDateTime::currentMSecsSinceEpoch();
        const auto match = unique.match(uniqueId());
        QVERIFY(match.hasMatch());
        const qint64 micros = match.captured(1).toLongLong();
        QVERIFY(micros / 1000 >= before - 1 && micros / 1000 <= QDateTime::currentMSecsSinceEpoch() + 1);
        QVERIFY(uniqueId() != uniqueId());

        const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        for (int i = 0; i < 50; ++i) {
            const QString id = uuidV4();
            QCOMPARE(id.size(), 36);
            QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
        }
    }
};

QTEST_GUILESS_MAIN(SnowflakeTest)
#include "snowflake_test.moc"
