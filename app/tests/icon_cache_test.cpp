// The icon file cache against a local HTTP server (expiry, first-download report, refused
// addresses and pictures), and the inline icon map.

#include "http_test_support.h"
#include "ui/kit/icon_cache.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// Encodes a solid red picture in memory, so the local server can answer with genuine PNG bytes.
// Taking width and height apart lets a test exceed the side limit (300 by 1) while the encoded
// data stays small.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What one call of fileStream reported: the files in the order they arrived, and how often the
// first-download callback ran. An expired entry gives two files, a refused address none.
struct Stream {
    QList<CachedIconFile> files;
    int firstDownloads = 0;
};

// The address is taken by value, so it lives in the coroutine frame across suspensions. The
// pointers lead to locals of runStream, which does not return before done is set.
QCoro::Task<void> collect(IconFileCache *cache, QString url, Stream *s, bool *done, QEventLoop *loop) {
    co_await cache->fileStream(url, [s](const CachedIconFile &f) { s->files.append(f); }, [s] { ++s->firstDownloads; });
    *done = true;
    loop->quit();
}

Stream runStream(IconFileCache &cache, const QString &url) {
    Stream s;
    QEventLoop loop;
    bool done = false;
    auto task = collect(&cache, url, &s, &done, &loop);
    // If the coroutine finished without suspending, its quit() came before exec() and has no
    // effect on it. Entering the loop then would wait forever, hence the check of done.
    if (!done)
        loop.exec();
    return s;
}
} // namespace

class IconCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cachedFileIsServedUntilItExpires() {
        LocalHttpServer local;
        int requests = 0;
        local.server.route(QStringLiteral("/a.png"), [&requests] {
            ++requests;
            return QHttpServerResponse("image/png", png(8, 8));
        });
        local.listen();
        QTemporaryDir dir;
        FakeClock clock(QDateTime::currentDateTimeUtc());
        IconCacheLimits limits;
        limits.validity = 1h;
        IconFileCache cache(dir.path() + QStringLiteral("/icons"), clock, {}, limits);
        const QString url = local.url(QStringLiteral("/a.png")).toString();

        // First use: downloaded once, reported as a first download, stored below the folder.
        Stream first = runStream(cache, url);
        QCOMPARE(requests, 1);
        QCOMPARE(first.files.size(), 1);
        QCOMPARE(first.firstDownloads, 1);
        QVERIFY(first.files[0].path.startsWith(dir.path() + QStringLiteral("/icons/")));
        // The name from the address must not show up in the stored path.
        QVERIFY(!first.files[0].path.contains(QStringLiteral("a.png")));

        // Within its validity: the cached file only.
        clock.advance(30min);
        // 30 of the 60 minutes have passed, so the request count has to stay at 1.
        Stream second = runStream(cache, url);
        QCOMPARE(requests, 1);
        QCOMPARE(second.files.size(), 1);
        QCOMPARE(second.firstDownloads, 0);

        // Expired: the cached file first, then the refreshed one; not a first download again.
        clock.advance(31min);
        // 30 and 31 minutes make 61, just past the validity of one hour.
        Stream third = runStream(cache, url);
        QCOMPARE(requests, 2);
        QCOMPARE(third.files.size(), 2);
        QCOMPARE(third.firstDownloads, 0);
        // The first entry is the stale file with its old expiry; the second comes from the new
        // download and must expire later.
        QVERIFY(third.files[1].validTill > third.files[0].validTill);
    }

    // Each row fills just one column. A url is used as it stands, while a path is turned into an
    // address of the local server, whose port differs from run to run.
    void refusesOtherSchemesAndPicturesBeyondTheLimits_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QString() << QStringLiteral("file:///etc/passwd");
        QTest::newRow("ftp") << QString() << QStringLiteral("ftp://127.0.0.1/a.png");
        QTest::newRow("no host") << QString() << QStringLiteral("https:///a.png");
        QTest::newRow("too many bytes") << QStringLiteral("/big") << QString();
        QTest::newRow("too large a picture") << QStringLiteral("/wide") << QString();
        QTest::newRow("no picture") << QStringLiteral("/text") << QString();
        // No route is registered for this path, so the server answers with an error status instead
        // of a picture.
        QTest::newRow("not found") << QStringLiteral("/missing") << QString();
    }
    void refusesOtherSchemesAndPicturesBeyondTheLimits() {
        QFETCH(QString, path);
        QFETCH(QString, url);
        LocalHttpServer local;
        int requests = 0;
        // 5000 bytes against the limit of 4000 set below.
        local.server.route(QStringLiteral("/big"), [&requests] { ++requests; return QHttpServerResponse("image/png", QByteArray(5000, 'x')); });
        // A valid picture of few bytes, refused for its width alone: 300 pixels against a limit of
        // 256.
        local.server.route(QStringLiteral("/wide"), [&requests] { ++requests; return QHttpServerResponse("image/png", png(300, 1)); });
        local.server.route(QStringLiteral("/text"), [&requests] { ++requests; return QHttpServerResponse("text/plain", QByteArray("hello")); });
        local.listen();
        QTemporaryDir dir;
        FakeClock clock;
        IconCacheLimits limits;
        limits.maxBytes = 4000;
        limits.maxSide = 256;
        IconFileCache cache(dir.path(), clock, {}, limits);
        const QString address = path.isEmpty() ? url : local.url(path).toString();

        const Stream s = runStream(cache, address);
        QVERIFY(s.files.isEmpty());
        QCOMPARE(s.firstDownloads, 0);
        QVERIFY(!cache.cached(address));
        // The cache folder is the temporary directory itself here, so a refused download that left
        // a file behind would be listed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
        if (path.isEmpty())
            QCOMPARE(requests, 0);
    }

    void inlineIconsKeepTheMostRecentSixtyFour() {
        InlineIconCache cache;
        // Builds a different data address for each number: 7 becomes the text "7" and then the
        // payload "Nw==".
        auto source = [](int i) -> QString {
            return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray::number(i).toBase64());
        };
        for (int i = 0; i < 64; ++i)
            QCOMPARE(cache.decode(source(i)), std::optional<QByteArray>(QByteArray::number(i)));
        cache.decode(source(0)); // used again: now the most recent
        // Entries 0 to 63 fill the cache. Since 0 was just used again, 1 is now the oldest and has
        // to make room for 64.
        cache.decode(source(64));
        QCOMPARE(cache.size(), 64);
        QVERIFY(cache.contains(source(0)));
        QVERIFY(!cache.contains(source(1)));

        // Another scheme, a payload that is not base64 and an empty payload each give no value
        // rather than an empty byte array.
        QCOMPARE(cache.decode(QStringLiteral("https://example.com/a.png")), std::nullopt);
        QCOMPARE(cache.decode(QStringLiteral("data:image/png;base64,%%%")), std::nullopt);
        QCOMPARE(cache.decode(QStringLiteral("data:image/png;base64,")), std::nullopt);
    }

    void decodingIsCappedToTheShownSize() {
        // The longer side decides the scale: 2000 goes down to 48, so 1000 becomes 24 and the
        // proportions are kept.
        const QImage shown = decodeIconImage(png(2000, 1000), QSize(48, 48));
        QCOMPARE(shown.size(), QSize(48, 24));
        QVERIFY(decodeIconImage(QByteArray("not an image"), QSize(48, 48)).isNull());
        const QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20'><rect width='10' height='20' fill='red'/></svg>");
        // A vector picture is also enlarged to fill the box: 10 by 20 grows by 2.4 to 24 by 48.
        QCOMPARE(decodeIconImage(svg, QSize(48, 48)).size(), QSize(24, 48));
    }
};

QTEST_MAIN(IconCacheTest)
#include "icon_cache_test.moc"
