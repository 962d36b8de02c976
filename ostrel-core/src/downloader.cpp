#include "downloader.h"

#include "dialer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int kMaxRedirects = 5;
constexpr qsizetype kMaxHead = 64 * 1024;

bool httpScheme(const QString &scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

// One download from the first dial to the end of the body, following redirects: an HTTP/1.1
// request with "Connection: close", the answer read by its length, its chunks, or to its end.
class Fetch : public QObject {
public:
    Fetch(DialOptions options, const QString &userAgent, const Json &extraHeaders, qint64 maxBytes, int timeoutMs,
          std::function<void(Downloader::Result)> done, QObject *parent)
        : QObject(parent), _options(std::move(options)), _userAgent(userAgent), _maxBytes(maxBytes), _timeoutMs(timeoutMs),
          _done(std::move(done)) {
        if (extraHeaders.is_object()) {
            for (auto it = extraHeaders.begin(); it != extraHeaders.end(); ++it) {
                const QStringList values = jsonTextList(it.value());
                if (!values.isEmpty())
                    _extra.append({QByteArray::fromStdString(it.key()), values.first().toUtf8()});
            }
        }
        _idle.setSingleShot(true);
        connect(&_idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("timed out")); });
    }

    void start(const QUrl &url) {
        _url = url;
        _original = _original.isEmpty() ? url : _original;
        const bool tls = url.scheme().toLower() == QLatin1String("https");
        DialOptions options = _options;
        options.timeoutMs = _timeoutMs;
        options.tlsToTarget = tls;
        _dialer = new Dialer({}, url.host(), quint16(url.port(tls ? 443 : 80)), {}, options, this);
        connect(_dialer, &Dialer::failed, this, [this](const QString &reason) {
            switch (_dialer->failure()) {
            case Dialer::Failure::Lookup: return fail(QStringLiteral("host not found"));
            case Dialer::Failure::Refused: return fail(QStringLiteral("connection refused"));
            case Dialer::Failure::TimedOut: return fail(QStringLiteral("timed out"));
            case Dialer::Failure::Tls: return fail(QStringLiteral("TLS handshake failed"));
            case Dialer::Failure::Other: return fail(reason);
            }
        });
        connect(_dialer, &Dialer::connected, this, &Fetch::connected);
        _dialer->start();
    }

private:
    enum class Framing { Length, Chunked, ToEnd };

    void connected() {
        _socket = _dialer->takeSocket();
        _socket->setParent(this);
        _dialer->deleteLater();
        _dialer = nullptr;
        connect(_socket, &QTcpSocket::readyRead, this, &Fetch::read);
        connect(_socket, &QTcpSocket::disconnected, this, &Fetch::ended);
        connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return ended();
            fail(QStringLiteral("the server closed the connection"));
        });
        QByteArray path = _url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        if (_url.hasQuery())
            path += '?' + _url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " +
                             _url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
        if (!_userAgent.isEmpty())
            request += "User-Agent: " + _userAgent.toUtf8() + "\r\n";
        for (const auto &[name, value] : _extra) {
            // A header may not bring lines of its own.
            if (!name.contains('\r') && !name.contains('\n') && !value.contains('\r') && !value.contains('\n'))
                request += name + ": " + value + "\r\n";
        }
        request += "Accept: */*\r\nConnection: close\r\n\r\n";
        _socket->write(request);
        _idle.start(_timeoutMs);
        if (_socket->bytesAvailable() > 0)
            read();
    }

    void read() {
        if (!_socket)
            return;
        _idle.start(_timeoutMs);
        _input.append(_socket->readAll());
        if (!_headDone && !readHead())
            return;
        readBody(false);
    }

    // The connection ended: a body that runs to the end is complete, any other is cut short.
    void ended() {
        if (!_socket)
            return;
        _input.append(_socket->readAll());
        if (!_headDone && !readHead()) {
            if (_socket)
                fail(QStringLiteral("the server closed the connection"));
            return;
        }
        readBody(true);
        if (_socket)
            fail(QStringLiteral("the server closed the connection"));
    }

    // False while the head is incomplete (or the download ended on it).
    bool readHead() {
        for (;;) {
            const qsizetype end = _input.indexOf("\r\n\r\n");
            if (end < 0) {
                if (_input.size() > kMaxHead)
                    fail(QStringLiteral("protocol error"));
                return false;
            }
            const QList<QByteArray> lines = _input.left(end).split('\n');
            _input.remove(0, end + 4);
            const QList<QByteArray> status = lines.first().trimmed().split(' ');
            bool ok = false;
            _status = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
            if (!ok || _status < 100 || _status > 999) {
                fail(QStringLiteral("protocol error"));
                return false;
            }
            if (_status < 200)
                continue;  // an interim answer: the real one follows
            _headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    _headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            break;
        }
        _headDone = true;
        if ((_status >= 301 && _status <= 303) || _status == 307 || _status == 308) {
            if (const QByteArray location = _headers.value("location"); !location.isEmpty()) {
                redirect(_url.resolved(QUrl::fromEncoded(location)));
                return false;
            }
        }
        const QByteArray coding = _headers.value("transfer-encoding").toLower();
        if (_status == 204 || _status == 304) {
            _framing = Framing::Length;
            _remaining = 0;
        } else if (coding.contains("chunked")) {
            _framing = Framing::Chunked;
            _remaining = -1;
        } else if (_headers.contains("content-length")) {
            bool ok = false;
            _remaining = _headers.value("content-length").toLongLong(&ok);
            if (!ok || _remaining < 0) {
                fail(QStringLiteral("protocol error"));
                return false;
            }
            _framing = Framing::Length;
        } else {
            _framing = Framing::ToEnd;
        }
        if (_framing == Framing::Length && _remaining > _maxBytes) {
            tooLarge();
            return false;
        }
        return true;
    }

    void redirect(const QUrl &target) {
        const QString scheme = target.scheme().toLower();
        if (!httpScheme(scheme))
            return fail(QStringLiteral("redirected to a scheme other than http or https"));
        if (_url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            return fail(QStringLiteral("redirected from https to http"));
        if (++_redirects > kMaxRedirects)
            return fail(QStringLiteral("too many redirects"));
        dropSocket();
        _input.clear();
        _body.clear();
        _headDone = false;
        start(target);
    }

    void readBody(bool atEnd) {
        switch (_framing) {
        case Framing::Length:
            takeBody();
            if (_remaining == 0)
                return finish();
            return;
        case Framing::ToEnd:
            _body.append(_input);
            _input.clear();
            if (_body.size() > _maxBytes)
                return tooLarge();
            if (atEnd)
                return finish();
            return;
        case Framing::Chunked:
            for (;;) {
                if (_remaining < 0) {
                    // A size line (after the data of the chunk before, its line end).
                    const qsizetype eol = _input.indexOf("\r\n");
                    if (eol < 0) {
                        if (_input.size() > 1024)
                            return fail(QStringLiteral("protocol error"));
                        return;
                    }
                    QByteArray line = _input.left(eol);
                    _input.remove(0, eol + 2);
                    if (line.isEmpty() && _chunkSeen)
                        continue;  // the line end after a chunk's data
                    if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                        line.truncate(semicolon);
                    bool ok = false;
                    const qint64 size = line.trimmed().toLongLong(&ok, 16);
                    if (!ok || size < 0)
                        return fail(QStringLiteral("protocol error"));
                    if (size == 0)
                        return finish();  // trailers, if any, are not needed
                    if (_body.size() + size > _maxBytes)
                        return tooLarge();
                    _remaining = size;
                    _chunkSeen = true;
                }
                takeBody();
                if (_remaining > 0)
                    return;
                _remaining = -1;
            }
        }
    }

    // Moves what has come of the _remaining bytes from the input to the body.
    void takeBody() {
        const qsizetype take = qsizetype(qMin<qint64>(_remaining, _input.size()));
        _body.append(_input.left(take));
        _input.remove(0, take);
        _remaining -= take;
    }

    void tooLarge() { report(QStringLiteral("download of %1 is larger than %2 bytes").arg(Downloader::safeUrl(_original)).arg(_maxBytes)); }

    void finish() {
        if (_status >= 400)
            return report(QStringLiteral("download of %1 failed: HTTP %2").arg(Downloader::safeUrl(_original)).arg(_status));
        Downloader::Result r;
        r.body = std::move(_body);
        r.headers = _headers;
        deliver(std::move(r));
    }

    void fail(const QString &kind) { report(QStringLiteral("download of %1 failed: %2").arg(Downloader::safeUrl(_original), kind)); }

    void report(const QString &error) {
        Downloader::Result r;
        r.error = error;
        deliver(std::move(r));
    }

    void deliver(Downloader::Result result) {
        if (!_done)
            return;
        _idle.stop();
        dropSocket();
        if (_dialer) {
            _dialer->disconnect(this);
            _dialer->deleteLater();
            _dialer = nullptr;
        }
        auto done = std::move(_done);
        _done = nullptr;
        deleteLater();
        done(std::move(result));
    }

    void dropSocket() {
        if (!_socket)
            return;
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }

    DialOptions _options;
    QString _userAgent;
    QList<std::pair<QByteArray, QByteArray>> _extra;
    qint64 _maxBytes;
    int _timeoutMs;
    std::function<void(Downloader::Result)> _done;
    QUrl _url;
    QUrl _original;
    int _redirects = 0;
    QPointer<Dialer> _dialer;
    QTcpSocket *_socket = nullptr;
    QTimer _idle;
    QByteArray _input;
    bool _headDone = false;
    int _status = 0;
    QMap<QByteArray, QByteArray> _headers;
    Framing _framing = Framing::ToEnd;
    qint64 _remaining = 0;
    bool _chunkSeen = false;
    QByteArray _body;
};

} // namespace

Downloader::Downloader(QObject *parent) : QObject(parent) {}

QString Downloader::safeUrl(const QUrl &url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void Downloader::get(const QUrl &url, const QString &userAgent, const Json &extraHeaders, qint64 maxBytes,
                     int timeoutMs, std::function<void(Result)> done) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !httpScheme(scheme)) {
        Result r;
        r.error = QStringLiteral("only http and https downloads are allowed");
        done(r);
        return;
    }
    (new Fetch(_options ? _options() : DialOptions(), userAgent, extraHeaders, maxBytes, timeoutMs, std::move(done), this))->start(url);
}
