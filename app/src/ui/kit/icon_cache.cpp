/*
 * Fetches remote icons into files, keeps decoded inline icons in memory, and paints both kinds as
 * well as local image files. TargetIcon turns a source into bytes either through the inline map or
 * through the file cache's stream, while CommonImage reads a path directly. Both keep the encoded
 * bytes beside the decoded picture, so a resize decodes again from the original data. The two
 * caches are process-wide singletons, so items showing the same source share one entry. Downloads
 * finish later than the call that starts them, and a generation number ties each result to the
 * source that asked for it.
 */
#include "ui/kit/icon_cache.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/common_print.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/string_ext.h"
#include "database/database.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace {
// Draws the image as large as fits the box, centred.
void paintContained(QPainter *painter, const QImage &image, QSizeF box) {
    if (image.isNull())
        return;
    // A 200×100 image in a 48×48 box becomes 48×24 and is drawn at (0, 12). Small images are
    // enlarged here as well.
    QSizeF shown = image.size();
    shown.scale(box, Qt::KeepAspectRatio);
    const QRectF target((box.width() - shown.width()) / 2, (box.height() - shown.height()) / 2, shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
}

// Only the first 512 bytes are searched, so an SVG whose root tag comes later, after a long
// comment for instance, is treated as a raster image.
bool looksLikeSvg(const QByteArray &bytes) {
    const QByteArray head = bytes.left(512).trimmed().toLower();
    return head.startsWith("<svg") || (head.startsWith("<?xml") && head.contains("<svg")) || head.contains("<svg");
}
} // namespace

IconFileCache::IconFileCache(QString dir, Clock &clock, Sender sender, IconCacheLimits limits)
    : _dir(std::move(dir)), _clock(clock), _sender(std::move(sender)), _limits(limits) {}

IconFileCache &IconFileCache::instance() {
    static IconFileCache cache(appPath().homeDirPath() + QStringLiteral("/icon_cache"));
    return cache;
}

bool IconFileCache::isAcceptedUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString IconFileCache::pathOf(const QString &url) const {
    // The file name is a digest of the address, so no address can steer the path.
    return _dir + QLatin1Char('/')
           + QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Expired files are returned too; the caller compares validTill with the clock. The expiry is
// worked out from the file time on each call, so a different validity limit also applies to files
// already stored.
std::optional<CachedIconFile> IconFileCache::cached(const QString &url) const {
    const QFileInfo info(pathOf(url));
    if (!info.isFile())
        return std::nullopt;
    return CachedIconFile{info.absoluteFilePath(),
                          info.lastModified().addMSecs(static_cast<qint64>(_limits.validity.count()))};
}

bool IconFileCache::isAcceptableImage(const QByteArray &bytes) const {
    if (bytes.isEmpty() || bytes.size() > _limits.maxBytes)
        return false;
    // The side limit is not applied to SVG, which has no pixels of its own and is rasterised at
    // the requested size when decoded.
    if (looksLikeSvg(bytes))
        return QSvgRenderer(bytes).isValid();
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return false;
    // The size is asked of the reader without decoding the pixels, so a small file declaring huge
    // dimensions is refused before a picture is allocated. Formats that cannot report a size are
    // refused as well.
    const QSize size = reader.size();
    return size.isValid() && size.width() <= _limits.maxSide && size.height() <= _limits.maxSide;
}

// The address is taken by value because the coroutine still uses it after suspending. Every check
// comes before the write, so a refused or failed download leaves an earlier cached file as it was.
QCoro::Task<CachedIconFile> IconFileCache::download(QString url) {
    const QUrl address(url);
    if (!isAcceptedUrl(address))
        throw HttpException(HttpFailureKind::unsupportedUrl, QStringLiteral("Icons are fetched over http and https only"));
    HttpRequest request;
    request.url = address;
    request.timeout = _limits.timeout;
    request.maxBodySize = _limits.maxBytes;
    request.certificates = CertificateCheck::bySetting;
    // The task is made before it is awaited: GCC 12 may destroy temporaries of a co_await
    // expression that throws twice (the request here), and miscompiles one inside a conditional.
    QCoro::Task<HttpResponse> sending = _sender ? _sender(std::move(request)) : httpClient().send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (!isAcceptableImage(response.body))
        throw AppException(QStringLiteral("The icon at %1 is no image within the limits").arg(redactedUrl(address)));
    if (!QDir().mkpath(_dir))
        throw AppException(QStringLiteral("Cannot create the icon cache folder"));
    const QString path = pathOf(url);
    // Checked to the disk: a cut-off file would be taken for a valid icon until it expires.
    FileExt::safeWriteAsBytes(path, response.body);
    // The file's time is the download time on the application clock; validity counts from it.
    QFile stamped(path);
    // Setting the time needs an open file, and ReadWrite opens it without truncating, whereas
    // WriteOnly alone would empty the icon just written.
    if (stamped.open(QIODevice::ReadWrite))
        stamped.setFileTime(_clock.now(), QFileDevice::FileModificationTime);
    co_return CachedIconFile{path, _clock.now().addMSecs(static_cast<qint64>(_limits.validity.count()))};
}

// With a validity of seven days, a file three days old gives one onFile call and no request; one
// eight days old gives a call with the old file and, if the download succeeds, a second with the
// new one.
QCoro::Task<void> IconFileCache::fileStream(QString url, std::function<void(const CachedIconFile &)> onFile,
                                            std::function<void()> onFirstDownload) {
    std::optional<CachedIconFile> existing;
    try {
        existing = cached(url);
        if (existing)
            onFile(*existing);
    } catch (...) {
    }
    // A file expiring exactly now still counts as valid. An exception from onFile above leaves
    // existing set, so the age of the file still decides whether to download.
    if (existing && existing->validTill >= _clock.now())
        co_return;
    try {
        // Named first: a temporary inside a co_await that throws may be destroyed twice (GCC 12).
        QCoro::Task<CachedIconFile> fetch = download(url);
        const CachedIconFile fresh = co_await std::move(fetch);
        onFile(fresh);
        // Uses the state from before the download, since by now the file exists in either case.
        if (!existing && onFirstDownload)
            onFirstDownload();
    } catch (const std::exception &) {
        // Without a cached file the fallback icon stays.
    }
}

InlineIconCache &InlineIconCache::instance() {
    static InlineIconCache cache;
    return cache;
}

bool InlineIconCache::contains(const QString &source) const { return _values.contains(source); }

std::optional<QByteArray> InlineIconCache::decode(const QString &source) {
    const qsizetype marker = source.indexOf(QLatin1String("base64,"));
    if (marker < 0)
        return std::nullopt;
    // A hit moves the source to the end of the order, which makes it the last to be evicted. The
    // list and the map must always hold the same sources.
    if (_values.contains(source)) {
        _order.removeOne(source);
        _order.append(source);
        return _values.value(source);
    }
    // Runs only on a miss and before the insert, so the map never exceeds its capacity and a hit
    // evicts nothing.
    if (_order.size() >= kCapacity)
        _values.remove(_order.takeFirst());
    const std::optional<QByteArray> bytes = StringExt::getBase64(source);
    _order.append(source);
    // A failed decode is stored as an empty optional, so invalid data is not decoded again while
    // its entry lasts.
    _values.insert(source, bytes);
    return bytes;
}

QImage decodeIconImage(const QByteArray &bytes, QSize size, int maxSide) {
    if (bytes.isEmpty())
        return {};
    // An item without a width or height yet decodes at 48×48, so it can become ready before it is
    // laid out.
    QSize target = size.isEmpty() ? QSize(48, 48) : size;
    target = target.boundedTo(QSize(maxSide, maxSide));
    if (looksLikeSvg(bytes)) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid())
            return {};
        // The SVG is scaled up or down to the target: a default size of 100×50 gives 48×24 for a
        // 48×48 target. One without a default size fills the target.
        QSize picture = renderer.defaultSize().isEmpty() ? target : renderer.defaultSize();
        picture.scale(target, Qt::KeepAspectRatio);
        QImage image(picture, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The decoder never allocates more than a capped picture needs.
    reader.setAllocationLimit(64);
    const QSize declared = reader.size();
    // Looser than the download check, 8192 pixels a side by default, because the picture is scaled
    // down while being read. Inline icons meet only this limit, as they never pass through
    // isAcceptableImage.
    if (!declared.isValid() || declared.width() > maxSide * 8 || declared.height() > maxSide * 8)
        return {};
    QSize scaled = declared;
    // Raster images are only shrunk here; a 32×32 icon stays 32×32 for a 48×48 target and is
    // enlarged when painted.
    if (scaled.width() > target.width() || scaled.height() > target.height())
        scaled.scale(target, Qt::KeepAspectRatio);
    reader.setScaledSize(scaled);
    return reader.read();
}

TargetIcon::TargetIcon(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void TargetIcon::setSource(const QString &source) {
    if (source == _source)
        return;
    _source = source;
    // Raised before anything else happens, so deliveries for the previous source are ignored from
    // here on.
    const quint64 generation = ++_generation;
    setBytes({});
    // Data that does not decode falls through to the address check, and a source failing both
    // leaves the item empty.
    if (source.contains(QLatin1String("base64,"))) {
        if (const auto bytes = InlineIconCache::instance().decode(source)) {
            setBytes(*bytes);
            Q_EMIT sourceChanged();
            return;
        }
    }
    if (IconFileCache::isAcceptedUrl(QUrl(source)))
        detached(follow(source, generation), QStringLiteral("Icon"));
    Q_EMIT sourceChanged();
}

QCoro::Task<void> TargetIcon::follow(QString url, quint64 generation) {
    // The item may be destroyed while the download runs, so the callback reaches it only through
    // this pointer.
    QPointer<TargetIcon> self(this);
    // The task is made in a statement of its own: GCC 12 destroys temporaries of an expression
    // holding co_await twice (here the callbacks and the QPointer they hold).
    QCoro::Task<void> stream = IconFileCache::instance().fileStream(
        url,
        [self, generation](const CachedIconFile &file) {
            // If the source changes from A to B, A's late file carries the older generation and is
            // dropped here, though it stays in the cache for next time.
            if (!self || self->_generation != generation)
                return;
            FileRead read = FileExt::readRegularFile(file.path, IconFileCache::instance().limits().maxBytes);
            if (read.ok())
                self->setBytes(read.bytes);
        },
        [url] {
            commonPrint().log(QStringLiteral("The icon has been recorded: ") + redactedUrl(QUrl(url)));
            // Does not depend on the item, so the address is recorded even when the item has gone
            // or shows something else.
            detached(database().iconRecordsDao().putIfAbsent(url), QStringLiteral("Icon history"));
        });
    co_await std::move(stream);
}

void TargetIcon::setBytes(const QByteArray &bytes) {
    // Taken before the change so that readyChanged is emitted only when readiness really flips.
    const bool was = ready();
    _bytes = bytes;
    _image = decodeIconImage(_bytes, size().toSize());
    update();
    if (was != ready())
        Q_EMIT readyChanged();
}

void TargetIcon::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move keeps the picture; only a new size needs another decode.
    if (!_bytes.isEmpty() && newGeometry.size() != oldGeometry.size())
        setBytes(_bytes);
}

void TargetIcon::paint(QPainter *painter) { paintContained(painter, _image, size()); }

QImage decodeIconImageAs(const QByteArray &bytes, QSize size, bool svg, int maxSide) {
    // Each kind is decoded by its own reader, so an address's ending decides how it is drawn.
    if (bytes.isEmpty() || svg != looksLikeSvg(bytes))
        return {};
    return decodeIconImage(bytes, size, maxSide);
}

bool isShowableIconFile(const QString &path, bool svg) {
    const FileRead read = FileExt::readRegularFile(path, IconCacheLimits{}.maxBytes);
    // Decodes at 16×16 as a cheap probe: it proves the content readable by the same path that
    // later draws it.
    return read.ok() && !decodeIconImageAs(read.bytes, QSize(16, 16), svg).isNull();
}

CommonImage::CommonImage(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void CommonImage::setPath(const QString &path) {
    if (path == _path)
        return;
    _path = path;
    // Cleared first, so an unreadable file shows nothing instead of the previous picture. Setting
    // the same path again does not reread the file.
    _bytes.clear();
    if (!path.isEmpty()) {
        FileRead read = FileExt::readRegularFile(path, IconCacheLimits{}.maxBytes);
        if (read.ok())
            _bytes = std::move(read.bytes);
    }
    reload();
    Q_EMIT pathChanged();
}

void CommonImage::setSvg(bool svg) {
    if (svg == _svg)
        return;
    _svg = svg;
    // The bytes were kept even if the other kind refused them, so switching the kind needs no new
    // read, and path and svg may be set in either order.
    reload();
    Q_EMIT svgChanged();
}

void CommonImage::reload() {
    const bool was = ready();
    _image = decodeIconImageAs(_bytes, size().toSize(), _svg);
    update();
    if (was != ready())
        Q_EMIT readyChanged();
}

void CommonImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (!_bytes.isEmpty() && newGeometry.size() != oldGeometry.size())
        reload();
}

void CommonImage::paint(QPainter *painter) { paintContained(painter, _image, size()); }
