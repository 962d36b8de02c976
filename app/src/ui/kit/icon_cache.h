#pragma once

// Icons of proxy groups and rule targets: inline images ("...base64,<data>") decoded once into a
// small least-recently-used map, and remote images (http and https only) kept in a file cache
// under the home directory. A cached file is served at once and downloaded again once its validity
// time has passed; a download is bounded in time and size, and kept only when it is an image whose
// declared size stays within the decoding limit. The first download of an address is reported so
// the caller can record it in the icon history.

#include "common/clock.h"
#include "profile_and_network/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

struct IconCacheLimits {
    qint64 maxBytes = 1024 * 1024;
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds validity{std::chrono::hours(24 * 7)};
    // Larger pictures are refused, and pictures are decoded no larger than this.
    int maxSide = 1024;
};

struct CachedIconFile {
    QString path;
    QDateTime validTill;
    bool operator==(const CachedIconFile &) const = default;
};

class IconFileCache {
public:
    using Sender = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

    // dir: the cache folder (made when missing); sender: sends requests (the application's HTTP
    // client when empty).
    IconFileCache(QString dir, Clock &clock = appClock(), Sender sender = {}, IconCacheLimits limits = {});
    // The application's cache, "<home>/icon_cache".
    static IconFileCache &instance();

    static bool isAcceptedUrl(const QUrl &url);
    const IconCacheLimits &limits() const { return _limits; }

    // The cached file of an address, if any.
    std::optional<CachedIconFile> cached(const QString &url) const;
    // Downloads the address into the cache; fails with HttpException or ImageRefused.
    QCoro::Task<CachedIconFile> download(QString url);

    // Hands over the cached file first (when present), then, when there was none or it has expired,
    // a fresh download; onFirstDownload runs when an address without any cached file was
    // downloaded. Read and download failures end the stream quietly.
    QCoro::Task<void> fileStream(QString url, std::function<void(const CachedIconFile &)> onFile,
                                 std::function<void()> onFirstDownload);

    // Whether the bytes are an image within the limits (SVG or a raster format Qt reads).
    bool isAcceptableImage(const QByteArray &bytes) const;

private:
    QString pathOf(const QString &url) const;

    QString _dir;
    Clock &_clock;
    Sender _sender;
    IconCacheLimits _limits;
};

// Inline icons: the bytes after the first "base64," of a source, decoded once per distinct source
// in a map of at most 64 entries (least recently used evicted first). Invalid data gives none.
class InlineIconCache {
public:
    static constexpr int kCapacity = 64;
    static InlineIconCache &instance();
    std::optional<QByteArray> decode(const QString &source);
    bool contains(const QString &source) const;
    int size() const { return static_cast<int>(_order.size()); }

private:
    QList<QString> _order; // least recently used first
    QHash<QString, std::optional<QByteArray>> _values;
};

// Decodes image bytes (SVG or raster) to at most size, keeping the aspect ratio and decoding no
// larger than maxSide; a null image when they are no image.
QImage decodeIconImage(const QByteArray &bytes, QSize size, int maxSide = IconCacheLimits{}.maxSide);

// The icon of a proxy group or rule target. ready is false while there is nothing to show (the
// caller then shows the fallback glyph): empty source, undecodable data, a refused address, or a
// remote icon not downloaded yet.
class TargetIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit TargetIcon(QQuickItem *parent = nullptr);
    QString source() const { return _source; }
    void setSource(const QString &source);
    bool ready() const { return !_bytes.isEmpty() && !_image.isNull(); }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void setBytes(const QByteArray &bytes);
    QCoro::Task<void> follow(QString url, quint64 generation);

    QString _source;
    QByteArray _bytes;
    QImage _image;
    quint64 _generation = 0;
};

// Decodes image bytes of the given kind only: an SVG when svg is set, otherwise a raster format
// (an SVG document then gives a null image, as does anything that is no image).
QImage decodeIconImageAs(const QByteArray &bytes, QSize size, bool svg, int maxSide = IconCacheLimits{}.maxSide);
// Whether the local file holds an image of that kind within the icon limits.
bool isShowableIconFile(const QString &path, bool svg);

// A local image file drawn as SVG or as a raster image (contained, centred); nothing when the
// file does not hold an image of that kind.
class CommonImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool svg READ svg WRITE setSvg NOTIFY svgChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit CommonImage(QQuickItem *parent = nullptr);
    QString path() const { return _path; }
    void setPath(const QString &path);
    bool svg() const { return _svg; }
    void setSvg(bool svg);
    bool ready() const { return !_image.isNull(); }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void pathChanged();
    void svgChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void reload();

    QString _path;
    bool _svg = false;
    QByteArray _bytes;
    QImage _image;
};
