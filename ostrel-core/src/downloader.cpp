/*
 * Downloads a URL into a temporary file over a socket obtained from a Dialer, and hands the file
 * or an error text to a callback. Each Fetch runs start(), connected(), then read() as bytes
 * arrive: readHead() picks the framing and opens the file, readBody() fills it, and a redirect
 * goes back to start() with the per-connection state reset. Success and failure both leave through
 * deliver(), which runs the callback once and schedules the object's deletion. Helpers that return
 * false have already dealt with the outcome or need more input, so their callers just return.
 * Downloader keeps the running fetches by id for cancel().
 */
#include "downloader.h"

#include "dialer.h"
#include "rule_matcher.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

namespace {

constexpr int kMaxRedirects = 5;
constexpr qsizetype kMaxHead = 64 * 1024;
// Interim (1xx) answers taken before the real one: a server that sends them without end is refused.
constexpr int kMaxInterim = 16;

// Shared by the whole process and read when a Fetch is built, so a change does not touch running
// downloads. Zero or less leaves the request's own deadline in force.
int deadlineOverrideMs = 0;

bool httpScheme(const QString &scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

// A Content-Length value: decimal digits only, within qint64.
bool parseLength(const QByteArray &text, qint64 &out) {
    // The largest 18-digit number is below the qint64 limit of about 9.2 * 10^18, so the
    // conversion below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    out = text.toLongLong();
    return true;
}

// Missing ports are filled in from the scheme, so an http URL without a port and the same one with
// port 80 are one origin.
bool sameOrigin(const QUrl &a, const QUrl &b) {
    const auto port = [](const QUrl &url) { return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           port(a) == port(b);
}

// One download from the first dial to the end of the body, following redirects: an HTTP/1.1
// request with "Connection: close", the answer read by its length, its chunks, or to its end,
// its body written to a temporary file as it comes.
class Fetch : public QObject {
public:
    Fetch(DialOptions options, const Downloader::Request &request, std::function<void(Downloader::Result)> done, QObject *parent)
        : QObject(parent), _options(std::move(options)), _userAgent(request.userAgent), _maxBytes(request.maxBytes),
          _timeoutMs(request.timeoutMs), _target(request.target), _done(std::move(done)) {
        if (request.headers.is_object()) {
            for (auto it = request.headers.begin(); it != request.headers.end(); ++it) {
                // A header given as a list sends its first text only; one without any text is left
                // out.
                const QStringList values = jsonTextList(it.value());
                if (!values.isEmpty())
                    _extra.append({QByteArray::fromStdString(it.key()), values.first().toUtf8()});
            }
        }
        _idle.setSingleShot(true);
        connect(&_idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("timed out")); });
        // Every byte restarts the idle wait; this one ends a download that trickles for ever.
        _deadline.setSingleShot(true);
        connect(&_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("timed out")); });
        // Started here and not in start(), so one deadline covers all redirects together.
        _deadline.start(deadlineOverrideMs > 0 ? deadlineOverrideMs : request.deadlineMs);
    }

    void start(const QUrl &url) {
        _url = url;
        // Set on the first hop only: messages name the URL that was asked for, not the one a
        // redirect led to.
        _original = _original.isEmpty() ? url : _original;
        const bool tls = url.scheme().toLower() == QLatin1String("https");
        DialOptions options = _options;
        options.timeoutMs = _timeoutMs;
        options.tlsToTarget = tls;
        // A server on a public address does not send the download on to a private or loopback
        // one (a service of this machine or its network that trusts its neighbours).
        if (_sawPublic) {
            options.refusal = [](const QHostAddress &address) {
                return isPrivateAddress(address) ? QStringLiteral("redirected from a public address to a private one") : QString();
            };
        }
        _dialer = new Dialer({}, url.host(), quint16(url.port(tls ? 443 : 80)), {}, options, this);
        connect(_dialer, &Dialer::failed, this, [this](const QString &reason) {
            // Known failures get fixed texts; only Other passes on the dialer's own reason.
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

    // Ends the download without an answer; the temporary file goes with it.
    void abort() {
        // Cleared first, which turns any later deliver() into a no-op: a cancelled download never
        // calls back.
        _done = nullptr;
        _idle.stop();
        _deadline.stop();
        dropSocket();
        dropDialer();
        _file.reset();
        deleteLater();
    }

private:
    enum class Framing { Length, Chunked, ToEnd };

    void connected() {
        // Read while the dialer still exists, as dropDialer() below clears it. Once true it stays
        // true for the later hops, so public, public, private is still caught at the third.
        _sawPublic = _sawPublic || !isPrivateAddress(QHostAddress(_dialer->remoteAddress()));
        _socket = _dialer->takeSocket();
        _socket->setParent(this);
        dropDialer();
        connect(_socket, &QTcpSocket::readyRead, this, &Fetch::read);
        connect(_socket, &QTcpSocket::disconnected, this, &Fetch::ended);
        // A close by the server can arrive both here and through disconnected. Whichever comes
        // first settles the download and drops the socket, and the other then finds nothing to do.
        connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return ended();
            fail(QStringLiteral("the server closed the connection"));
        });
        // The request line needs a path even when the URL has none: a bare host with the query x=1
        // asks for "/?x=1". The fragment is not sent.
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
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read by hand.
        if (_socket->bytesAvailable() > 0)
            read();
    }

    void read() {
        if (!_socket)
            return;
        _idle.start(_timeoutMs);
        _input.append(_socket->readAll());
        // False means that the head is incomplete, the download has ended or a redirect has begun;
        // in none of these may the body be read. Body bytes that arrived together with the head
        // stay in _input for readBody().
        if (!_headDone && !readHead())
            return;
        readBody(false);
    }

    // The connection ended: a body that runs to the end is complete, any other is cut short.
    void ended() {
        if (!_socket)
            return;
        // The last bytes can still sit in the socket's buffer when the close is reported.
        _input.append(_socket->readAll());
        if (!_headDone && !readHead()) {
            // A socket that is still there means the head was merely incomplete. Without one,
            // readHead() has already delivered a result or moved on to the next hop.
            if (_socket)
                fail(QStringLiteral("the server closed the connection"));
            return;
        }
        readBody(true);
        // finish() drops the socket, so one that is left here shows that a counted or chunked body
        // stopped early.
        if (_socket)
            fail(QStringLiteral("the server closed the connection"));
    }

    // False while the head is incomplete (or the download ended on it).
    bool readHead() {
        QList<QByteArray> lengths;
        QByteArray codings;
        bool coded = false;
        for (;;) {
            const qsizetype end = _input.indexOf("\r\n\r\n");
            if (end < 0) {
                // Limits what is buffered while waiting for the blank line that ends the head.
                if (_input.size() > kMaxHead)
                    fail(QStringLiteral("protocol error"));
                return false;
            }
            const QList<QByteArray> lines = _input.left(end).split('\n');
            _input.remove(0, end + 4);
            const QList<QByteArray> status = lines.first().trimmed().split(' ');
            bool ok = false;
            // "HTTP/1.1 200 OK" splits into three parts and gives 200. A status line of another
            // major version leaves ok false and is refused.
            _status = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
            if (!ok || _status < 100 || _status > 999) {
                fail(QStringLiteral("protocol error"));
                return false;
            }
            // The interim head is already cut from _input, so the loop can take the real one from
            // the same packet. The count is not reset by redirects: the limit holds for the whole
            // download.
            if (_status < 200) {
                // An interim answer: the real one follows, unless they never end.
                if (++_interim > kMaxInterim) {
                    fail(QStringLiteral("too many interim answers"));
                    return false;
                }
                continue;
            }
            _headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                // Lengths are collected apart from _headers, where a repeated field replaces the
                // one before. "10, 10" gives two equal entries and passes the check below; "10,
                // 12" does not.
                if (name == "content-length") {
                    for (const QByteArray &part : value.split(','))
                        lengths.append(part.trimmed());
                } else if (name == "transfer-encoding") {
                    // Repeated fields are one list, in order.
                    codings += (coded ? ", " : "") + value;
                    coded = true;
                    continue;
                }
                _headers.insert(name, value);
            }
            if (coded)
                _headers.insert("transfer-encoding", codings);
            break;
        }
        _headDone = true;
        // A relative location is resolved against the current hop, not the first URL. A redirect
        // status without a location is handled like an ordinary answer.
        if ((_status >= 301 && _status <= 303) || _status == 307 || _status == 308) {
            if (const QByteArray location = _headers.value("location"); !location.isEmpty()) {
                redirect(_url.resolved(QUrl::fromEncoded(location)));
                return false;
            }
        }
        // No file has been opened yet; finish() tests the status before it touches _file.
        if (_status >= 400) {
            finish();
            return false;
        }
        // These answers have no body whatever their headers say. With nothing remaining,
        // readBody() finishes at once with an empty file.
        if (_status == 204 || _status == 304) {
            _framing = Framing::Length;
            _remaining = 0;
        } else if (coded) {
            // Chunked only when that is the last coding; otherwise the body runs to the end.
            _framing = codings.split(',').last().trimmed().toLower() == "chunked" ? Framing::Chunked : Framing::ToEnd;
            // For chunks, -1 means that a size line comes next.
            _remaining = -1;
        } else if (!lengths.isEmpty()) {
            // Several lengths are taken only when they agree: which one frames the body is not guessed.
            qint64 length = -1;
            for (const QByteArray &text : lengths) {
                qint64 value = 0;
                if (!parseLength(text, value) || (length >= 0 && value != length)) {
                    fail(QStringLiteral("protocol error"));
                    return false;
                }
                length = value;
            }
            _remaining = length;
            _framing = Framing::Length;
        } else {
            _framing = Framing::ToEnd;
        }
        // A declared length over the limit is refused before a file is created. The other framings
        // are checked as their data comes.
        if (_framing == Framing::Length && _remaining > _maxBytes) {
            tooLarge();
            return false;
        }
        return openFile();
    }

    void redirect(const QUrl &target) {
        const QString scheme = target.scheme().toLower();
        if (!httpScheme(scheme))
            return fail(QStringLiteral("redirected to a scheme other than http or https"));
        if (_url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            return fail(QStringLiteral("redirected from https to http"));
        // Five redirects are followed; the sixth fails.
        if (++_redirects > kMaxRedirects)
            return fail(QStringLiteral("too many redirects"));
        // The configuration's headers (credentials, cookies) are meant for the first origin only:
        // its scheme, host and port.
        if (!sameOrigin(target, _url))
            _extra.clear();
        // Dropping the socket first keeps late signals of the old connection out of the new hop,
        // and clearing the input keeps the rest of its body from being parsed as the next head.
        dropSocket();
        _input.clear();
        _file.reset();
        _written = 0;
        _headDone = false;
        _chunkSeen = false;
        start(target);
    }

    // The private temporary file beside the target that takes the body.
    bool openFile() {
        // Without a target the file goes to the system's temporary directory. QTemporaryFile
        // removes it from disk when its last owner lets go, so a failed download leaves nothing
        // behind.
        _file = _target.isEmpty() ? std::make_shared<QTemporaryFile>()
                                  : std::make_shared<QTemporaryFile>(_target + QStringLiteral(".XXXXXX"));
        if (!_file->open() || ::fchmod(_file->handle(), S_IRUSR | S_IWUSR) != 0) {
            report(QStringLiteral("cannot write %1: %2").arg(_target, _file->errorString()));
            return false;
        }
        _written = 0;
        return true;
    }

    void readBody(bool atEnd) {
        switch (_framing) {
        case Framing::Length:
            if (!takeBody())
                return;
            // Ends as soon as the count is reached, without waiting for the server to close.
            if (_remaining == 0)
                return finish();
            return;
        case Framing::ToEnd:
            // Compares with the room left: at a limit of 100 with 90 written, 11 more bytes are
            // refused before any of them is written.
            if (_input.size() > _maxBytes - _written)
                return tooLarge();
            if (!keep(_input.constData(), _input.size()))
                return;
            _input.clear();
            if (atEnd)
                return finish();
            return;
        case Framing::Chunked:
            for (;;) {
                // _remaining drives the loop: below zero a size line is due, above zero chunk data
                // is. For "5", "hello", "0" on separate lines it goes from -1 to 5, to 0 once the
                // data is stored, and back to -1. The empty line after "hello" is skipped, and "0"
                // ends the body.
                if (_remaining < 0) {
                    // A size line (after the data of the chunk before, its line end).
                    const qsizetype eol = _input.indexOf("\r\n");
                    if (eol < 0) {
                        // A size line is short, so an unfinished one may not keep growing the
                        // buffer.
                        if (_input.size() > 1024)
                            return fail(QStringLiteral("protocol error"));
                        return;
                    }
                    QByteArray line = _input.left(eol);
                    _input.remove(0, eol + 2);
                    if (line.isEmpty() && _chunkSeen)
                        continue;  // the line end after a chunk's data
                    // Extensions after the semicolon are ignored: "1a;x=y" is hexadecimal 1a, a
                    // chunk of 26 bytes.
                    if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                        line.truncate(semicolon);
                    bool ok = false;
                    const qint64 size = line.trimmed().toLongLong(&ok, 16);
                    if (!ok || size < 0)
                        return fail(QStringLiteral("protocol error"));
                    if (size == 0)
                        return finish();  // trailers, if any, are not needed
                    // Compared with the room left, so no chunk size can overflow the sum.
                    if (size > _maxBytes - _written)
                        return tooLarge();
                    _remaining = size;
                    _chunkSeen = true;
                }
                if (!takeBody())
                    return;
                // The chunk is not all here yet; the next read() continues with the count that is
                // left.
                if (_remaining > 0)
                    return;
                _remaining = -1;
            }
        }
    }

    // Moves what has come of the _remaining bytes from the input to the file.
    bool takeBody() {
        // The minimum is taken in 64 bits and is at most the input's size, so narrowing it loses
        // nothing. Bytes past the count stay in _input, where the chunk parser looks for the next
        // line.
        const qsizetype take = qsizetype(qMin<qint64>(_remaining, _input.size()));
        if (!keep(_input.constData(), take))
            return false;
        _input.remove(0, take);
        _remaining -= take;
        return true;
    }

    bool keep(const char *data, qsizetype size) {
        if (size == 0)
            return true;
        // A partial write counts as a failure.
        if (_file->write(data, size) != size) {
            report(QStringLiteral("cannot write %1: %2").arg(_target, _file->errorString()));
            return false;
        }
        _written += size;
        return true;
    }

    void tooLarge() { report(QStringLiteral("download of %1 is larger than %2 bytes").arg(Downloader::safeUrl(_original)).arg(_maxBytes)); }

    void finish() {
        if (_status >= 400)
            return report(QStringLiteral("download of %1 failed: HTTP %2").arg(Downloader::safeUrl(_original)).arg(_status));
        // Writes are buffered, so a full disk may show only here; without the flush a short file
        // could be handed over as complete.
        if (!_file->flush())
            return report(QStringLiteral("cannot write %1: %2").arg(_target, _file->errorString()));
        Downloader::Result r;
        // Moved out before deliver(), which releases whatever _file still holds. On an error that
        // release removes the partial file.
        r.file = std::move(_file);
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
        // The first outcome wins, and anything later is ignored.
        if (!_done)
            return;
        _idle.stop();
        _deadline.stop();
        dropSocket();
        dropDialer();
        _file.reset();
        auto done = std::move(_done);
        _done = nullptr;
        // Deferred, because readHead() or readBody() may still be on the stack and their callers
        // test _socket afterwards. The callback runs last, when timers, socket and dialer are
        // already gone.
        deleteLater();
        done(std::move(result));
    }

    void dropSocket() {
        if (!_socket)
            return;
        // Disconnected before abort(), which can emit disconnected at once and would lead back
        // into ended(). Deletion is deferred because this may run inside one of the socket's own
        // signals.
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }

    void dropDialer() {
        if (!_dialer)
            return;
        // Reached from the dialer's own failed and connected signals, hence the deferred deletion
        // here too.
        _dialer->disconnect(this);
        _dialer->deleteLater();
        _dialer = nullptr;
    }

    DialOptions _options;
    QString _userAgent;
    QList<std::pair<QByteArray, QByteArray>> _extra;
    qint64 _maxBytes;
    int _timeoutMs;
    QString _target;
    std::function<void(Downloader::Result)> _done;
    QUrl _url;
    QUrl _original;
    int _redirects = 0;
    int _interim = 0;
    bool _sawPublic = false;
    QPointer<Dialer> _dialer;
    QTcpSocket *_socket = nullptr;
    QTimer _idle;
    QTimer _deadline;
    QByteArray _input;
    bool _headDone = false;
    int _status = 0;
    QMap<QByteArray, QByteArray> _headers;
    Framing _framing = Framing::ToEnd;
    // Bytes still to come of the whole body or of the current chunk; not used when the body runs
    // to the end.
    qint64 _remaining = 0;
    bool _chunkSeen = false;
    std::shared_ptr<QTemporaryFile> _file;
    qint64 _written = 0;
};

} // namespace

Downloader::Downloader(QObject *parent) : QObject(parent) {}

// Makes a URL fit for messages by leaving out the places where passwords and tokens usually
// travel: user info, query and fragment.
QString Downloader::safeUrl(const QUrl &url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void Downloader::setDeadlineOverrideMs(int ms) { deadlineOverrideMs = ms; }

quint64 Downloader::get(const Request &request, std::function<void(Result)> done) {
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty() || !httpScheme(scheme)) {
        Result r;
        r.error = QStringLiteral("only http and https downloads are allowed");
        // Called before get() returns, so the caller must be ready for the callback before it has
        // an id.
        done(r);
        return 0;
    }
    const quint64 id = ++_nextId;
    auto *fetch = new Fetch(_options ? _options() : DialOptions(), request,
                            [this, id, done = std::move(done)](Result result) {
                                // Removed first, so a cancel() of this id from inside the callback
                                // finds nothing.
                                _running.remove(id);
                                done(std::move(result));
                            },
                            this);
    // Stored before start(): a failure reported at once would otherwise remove the id first and
    // leave a stale entry behind.
    _running.insert(id, fetch);
    fetch->start(request.url);
    return id;
}

void Downloader::cancel(quint64 id) {
    // take() also forgets the id, so an unknown, finished or already cancelled one does nothing.
    // The cast holds because get() stores Fetch objects only.
    if (const QPointer<QObject> fetch = _running.take(id))
        static_cast<Fetch *>(fetch.data())->abort();
}
