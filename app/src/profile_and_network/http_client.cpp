/*
 * Sends HTTP requests through one QNetworkAccessManager and turns the outcome into a response or
 * an HttpException with a kind. `send` walks a redirect chain and hands each hop to `exchange`,
 * which starts the reply, ties its signals, two timers and the cancel token to a shared Pending,
 * and suspends until that state is done. A reason recorded there decides the failure before the
 * reply's own error is looked at. Routing and certificate decisions go through the overrides,
 * which ask the state reader at the time of the question, so a changed setting needs no new
 * client.
 */
#include "profile_and_network/http_client.h"

#include "common/common_print.h"
#include "common/num_ext.h"
#include "common/shared_future.h"
#include "l10n/app_localizations.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

namespace {

// Where a request goes: direct, or through the core's mixed port with optional credentials.
struct Route {
    // Direct by default, so the empty Route that `routeFor` returns from its early exits bypasses
    // the proxy.
    bool direct = true;
    QString credential; // "<user>:<password>" or empty
    int port = 0;

    // Port 7890 with credential "u:p" gives "PROXY u:p@localhost:7890". ClientProxyFactory parses
    // this text back into a proxy, so the two formats must change together.
    QString directive() const {
        if (direct)
            return QStringLiteral("DIRECT");
        return QStringLiteral("PROXY ") + (credential.isEmpty() ? QString() : credential + QLatin1Char('@'))
            + QStringLiteral("localhost:") + QString::number(port);
    }
};

Route routeFor(const HttpStateReader &reader, const QUrl &url) {
    if (!reader || url.host() == QLatin1String("127.0.0.1"))
        return {};
    const HttpRouteState state = reader();
    commonPrint().log(QStringLiteral("find ") + redactedUrl(url) + QStringLiteral(" proxy: ")
                      + (state.started ? QStringLiteral("true") : QStringLiteral("false")));
    if (!state.started || state.suspended)
        return {};
    // Only the first credential entry is used; an empty list gives a directive without a user
    // part.
    return Route{.direct = false,
                 .credential = state.credentials.isEmpty() ? QString() : state.credentials.first(),
                 .port = state.mixedPort};
}

// Segments of 16 or more characters count as tokens, those of 8 to 15 only with a digit, shorter
// ones not at all. So "download" stays readable, "a1b2c3d4" is hidden and "v1" is kept.
bool looksLikeToken(QStringView segment) {
    if (segment.size() >= 16)
        return true;
    if (segment.size() < 8)
        return false;
    return std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); });
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    // valueToKey gives null for a value the enumeration does not name; the bare number is shown
    // then.
    return key ? QString::fromLatin1(key) : QString::number(error);
}

bool isSupportedScheme(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QString findProxyForReader(const HttpStateReader &reader, const QUrl &url) {
    return routeFor(reader, url).directive();
}

bool allowBadCertificateForReader(const HttpStateReader &reader, const QSslCertificate &certificate,
                                  const QString &host, int port) {
    // Without a state reader checking counts as on, so the certificate is refused.
    const bool check = reader ? reader().checkCertificate : true;
    QString issuer;
    // Builds a one-line issuer such as "/C=XX/O=Name". An attribute can occur with several values,
    // and each of them gets its own part.
    for (const QByteArray &attribute : certificate.issuerInfoAttributes()) {
        for (const QString &value : certificate.issuerInfo(attribute))
            issuer += QLatin1Char('/') + QString::fromLatin1(attribute) + QLatin1Char('=') + value;
    }
    commonPrint().log(QStringLiteral("untrusted certificate for ") + host + QLatin1Char(':') + QString::number(port)
                          + QStringLiteral(" issued by ") + issuer + QStringLiteral(", check: ")
                          + (check ? QStringLiteral("true") : QStringLiteral("false")),
                      LogLevel::warning);
    return !check;
}

QString redactedUrl(const QUrl &url) {
    const QUrl plain = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString path = plain.path(QUrl::FullyEncoded);
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments) {
        if (looksLikeToken(segment))
            segment = QStringLiteral("***");
    }
    QUrl out = plain;
    // With the path emptied, the text ends after the host and port. The path's leading slash comes
    // back from the join, since splitting "/a" gives an empty first segment.
    out.setPath({});
    return out.toString(QUrl::FullyEncoded) + segments.join(QLatin1Char('/'));
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Parses address literals only and looks nothing up: a name other than "localhost" gives a
    // null address and counts as remote, wherever it may resolve to.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString OstrelHttpOverrides::findProxyFor(const QUrl &url) const { return findProxyForReader(_reader, url); }

bool OstrelHttpOverrides::allowBadCertificate(const QSslCertificate &certificate, const QString &host,
                                              int port) const {
    return allowBadCertificateForReader(_reader, certificate, host, port);
}

OstrelHttpOverrides &httpOverrides() {
    static OstrelHttpOverrides overrides;
    return overrides;
}

QString httpFailureKindName(HttpFailureKind kind) {
    // Has no default branch, so a compiler can warn when a new kind is added without a name; the
    // empty text below is for values outside the enumeration.
    switch (kind) {
    case HttpFailureKind::badResponse: return QStringLiteral("badResponse");
    case HttpFailureKind::connectionError: return QStringLiteral("connectionError");
    case HttpFailureKind::connectionRefused: return QStringLiteral("connectionRefused");
    case HttpFailureKind::hostNotFound: return QStringLiteral("hostNotFound");
    case HttpFailureKind::tooManyRedirects: return QStringLiteral("tooManyRedirects");
    case HttpFailureKind::timeout: return QStringLiteral("timeout");
    case HttpFailureKind::cancelled: return QStringLiteral("cancelled");
    case HttpFailureKind::tooLarge: return QStringLiteral("tooLarge");
    case HttpFailureKind::unsupportedUrl: return QStringLiteral("unsupportedUrl");
    case HttpFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpFailureKind::insecureTransport: return QStringLiteral("insecureTransport");
    }
    return {};
}

QList<QByteArray> HttpResponse::headerValues(QByteArrayView name) const {
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    }
    return values;
}

// When the header is repeated, the first value received is returned. A header that is present but
// empty gives an empty text, not an absent value.
std::optional<QString> HttpResponse::header(QByteArrayView name) const {
    const QList<QByteArray> values = headerValues(name);
    if (values.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(values.first());
}

HttpException::HttpException(HttpFailureKind kind, QString message, std::optional<HttpResponse> response)
    : AppException(std::move(message)), _kind(kind), _response(std::move(response)) {}

// Sets the limit after construction because the public constructor does not take one;
// `userMessage` needs it to tell the user the size.
HttpException HttpException::tooLarge(qint64 limit, QString message) {
    HttpException error(HttpFailureKind::tooLarge, std::move(message));
    error._limit = limit;
    return error;
}

QString HttpException::userMessage(const AppLocalizations &l10n) const {
    switch (_kind) {
    case HttpFailureKind::badResponse: {
        // Gives "404 Not Found", or just "404" when there is no reason phrase, as with HTTP/2,
        // which does not send one.
        QString status = _response ? QString::number(_response->statusCode) : QString();
        if (_response && !_response->reasonPhrase.isEmpty())
            status += QLatin1Char(' ') + _response->reasonPhrase;
        return l10n.httpStatusError(status);
    }
    case HttpFailureKind::connectionRefused: return l10n.httpConnectionRefused();
    case HttpFailureKind::hostNotFound: return l10n.httpHostNotFound();
    case HttpFailureKind::tooManyRedirects: return l10n.httpTooManyRedirects();
    case HttpFailureKind::timeout: return l10n.httpTimeout();
    case HttpFailureKind::cancelled: return l10n.httpCancelled();
    case HttpFailureKind::tooLarge: {
        // A tooLarge error made through the public constructor carries no limit, so the message is
        // built without a size.
        if (!_limit)
            return l10n.httpTooLarge(QString());
        const NumExt::TrafficShow size = NumExt::traffic(static_cast<double>(*_limit));
        return l10n.httpTooLarge(size.value + size.unit);
    }
    case HttpFailureKind::unsupportedUrl: return l10n.httpUnsupportedUrl();
    case HttpFailureKind::badCertificate: return l10n.httpBadCertificate();
    case HttpFailureKind::insecureTransport: return l10n.httpInsecureTransport();
    // Shares the general network message after the switch.
    case HttpFailureKind::connectionError: break;
    }
    return l10n.unknownNetworkError();
}

std::optional<int> HttpException::statusCode() const {
    if (!_response)
        return std::nullopt;
    return _response->statusCode;
}

QString HttpException::compactText() const {
    QString out = QStringLiteral("HttpException(") + httpFailureKindName(_kind);
    // The code appears only when a response is attached, which `send` does for badResponse.
    if (const auto code = statusCode())
        out += QStringLiteral(", HTTP ") + QString::number(*code);
    return out + QLatin1Char(')');
}

QString HttpException::toString() const {
    return _message.isEmpty() ? compactText() : compactText() + QStringLiteral(": ") + _message;
}

namespace {

// The shared state of one request in flight.
struct Pending {
    // Turns null by itself when the reply is deleted, for instance together with its manager.
    QPointer<QNetworkReply> reply;
    // Set once the request has failed for a reason of our own. `exchange` then throws it and
    // ignores the error Qt reports for the aborted reply.
    std::optional<HttpFailureKind> abortReason;
    QString abortMessage;
    QByteArray body;
    qint64 total = -1; // the announced length of the body
    // Completed when the reply finishes or is destroyed; `exchange` waits on it.
    SharedFuture<void> done;
    TimerHandle deadline;
    TimerHandle idle;

    // The first reason is kept and a finished request is left alone, so a time-out arriving after
    // a cancel changes nothing. The reason is stored before the reply is aborted, because aborting
    // emits signals whose handlers may look at it.
    void abort(HttpFailureKind kind, QString message) {
        if (abortReason || done.isDone())
            return;
        abortReason = kind;
        abortMessage = std::move(message);
        if (reply)
            reply->abort();
    }

    // Also once the reply has finished: what is left in it is never taken then.
    void abortTooLarge(QString message) {
        if (abortReason)
            return;
        abortReason = HttpFailureKind::tooLarge;
        abortMessage = std::move(message);
        // After completion there is no transfer left to stop. The recorded reason is enough, as
        // `exchange` checks it right after its last drain.
        if (reply && !done.isDone())
            reply->abort();
    }

    // Takes what the reply holds into the body, unless that would pass the limit: then the request
    // ends, and nothing beyond the limit is ever kept.
    bool drain(qint64 limit, const QString &shownUrl) {
        const qint64 available = reply ? reply->bytesAvailable() : 0;
        if (available <= 0)
            return true;
        // Compared before anything is read: with 900 bytes kept, 200 available and a limit of
        // 1000, the request ends and the body stays at 900. A body of exactly the limit passes.
        if (body.size() + available > limit) {
            abortTooLarge(QStringLiteral("body of ") + shownUrl + QStringLiteral(" exceeds ")
                                     + QString::number(limit) + QStringLiteral(" bytes"));
            return false;
        }
        body += reply->read(available);
        return true;
    }
};

// How much of a body Qt's network thread holds for us at most: it reads no further from the
// socket until the loop has taken it, so a busy loop or an endless body never piles up in memory.
constexpr qint64 readChunk = 512 * 1024;

class ClientProxyFactory final : public QNetworkProxyFactory {
public:
    // Keeps a reference, so the overrides must outlive the manager that owns this factory.
    explicit ClientProxyFactory(OstrelHttpOverrides &overrides) : _overrides(overrides) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        // The route is worked out for each query, so starting or suspending the core affects later
        // requests without touching the manager.
        const QString directive = _overrides.findProxyFor(query.url());
        return {proxyForDirective(directive)};
    }

    static QNetworkProxy proxyForDirective(const QString &directive) {
        static const QString prefix = QStringLiteral("PROXY ");
        // NoProxy is explicit: it also keeps an application-wide Qt proxy from being used for a
        // direct route.
        if (!directive.startsWith(prefix))
            return QNetworkProxy(QNetworkProxy::NoProxy);
        const QString target = directive.mid(prefix.size());
        // Credentials may hold "@" and ":"; the host and port are after the last "@".
        const qsizetype at = target.lastIndexOf(QLatin1Char('@'));
        const QString hostPort = at < 0 ? target : target.mid(at + 1);
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, hostPort.left(colon),
                            static_cast<quint16>(hostPort.mid(colon + 1).toUInt()));
        if (at >= 0) {
            // For "me:a@b:c@localhost:7890" the last "@" leaves the credential "me:a@b:c", and its
            // first colon splits it into user "me" and password "a@b:c". A credential without a
            // colon is all user name.
            const QString credential = target.left(at);
            const qsizetype split = credential.indexOf(QLatin1Char(':'));
            proxy.setUser(split < 0 ? credential : credential.left(split));
            proxy.setPassword(split < 0 ? QString() : credential.mid(split + 1));
        }
        return proxy;
    }

private:
    OstrelHttpOverrides &_overrides;
};

} // namespace

// The overrides are held by reference and must outlive the client. A null clock is kept as null
// and resolved to the application clock at each use.
HttpClient::HttpClient(OstrelHttpOverrides &overrides, Clock *clock)
    : _overrides(overrides), _clock(clock), _manager(std::make_unique<QNetworkAccessManager>()) {
    // The manager takes ownership of the factory.
    _manager->setProxyFactory(new ClientProxyFactory(_overrides));
    // Our own limits decide; Qt's transfer time-out stays off.
    _manager->setTransferTimeout(0);
    // Redirect answers must come back as ordinary responses, or `send` could not check their
    // targets.
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Destroying the manager deletes its replies. An `exchange` still waiting is then woken by the
// destroyed handler and fails with connectionError.
HttpClient::~HttpClient() = default;

void HttpClient::clearConnections() { _manager->clearConnectionCache(); }

namespace {

bool isRedirectStatus(int status) {
    // 304 is left out because it names no new address; it is handled as a final status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Redirects are followed here, one exchange after another: each target is checked before it is
// asked, and the hops are counted, so a loop ends as what it is.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    const bool acceptAnyStatus = request.acceptAnyStatus;
    // The time limit covers the whole chain, so it is measured from before the first hop.
    const std::chrono::milliseconds started = clock().elapsed();
    const std::chrono::milliseconds limit = request.timeout;
    for (int hops = 0;; ++hops) {
        HttpRequest hop = request;
        hop.acceptAnyStatus = true;
        // Each hop gets what is left: with a limit of 60 s and 45 s used, the next one has 15 s.
        // Once nothing is left it still gets 1 ms, so the hop ends through the usual time-out
        // path.
        hop.timeout = std::max(std::chrono::milliseconds(1), limit - (clock().elapsed() - started));
        QCoro::Task<HttpResponse> exchanging = exchange(std::move(hop));
        HttpResponse response = co_await std::move(exchanging);
        const std::optional<QString> location = response.header("location");
        // A redirect status without a Location header cannot be followed and is treated as the
        // final answer.
        if (isRedirectStatus(response.statusCode) && location) {
            const QUrl from = request.url;
            // Location may be relative: "c" received from "/a/b" leads to "/a/c".
            const QUrl target = from.resolved(QUrl(*location));
            const QString shown = redactedUrl(target);
            const bool plain = target.scheme().toLower() == QLatin1String("http");
            if (!target.isValid() || !isSupportedScheme(target) || target.host().isEmpty())
                throw HttpException(HttpFailureKind::unsupportedUrl, QStringLiteral("refused redirect to ") + shown);
            // Plain http to a remote host is refused in two cases: the request carries a secret,
            // or the chain would step down from https. Going from http to http without a secret is
            // allowed.
            if (plain && !isLoopbackHost(target.host())
                && (request.carriesSecret || from.scheme().toLower() == QLatin1String("https")))
                throw HttpException(HttpFailureKind::insecureTransport, QStringLiteral("refused redirect to plain http ") + shown);
            // `hops` counts the redirects already followed. With a maximum of 5, the sixth
            // redirect gives 5 + 1 > 5 and fails; a maximum of 0 refuses the first.
            if (hops + 1 > request.maxRedirects)
                throw HttpException(HttpFailureKind::tooManyRedirects,
                                    QStringLiteral("more than %1 redirects from ").arg(request.maxRedirects)
                                        + redactedUrl(from));
            // A form sent on becomes a plain request, as browsers do; 307 and 308 keep it.
            if (response.statusCode == 303
                || ((response.statusCode == 301 || response.statusCode == 302) && request.method != "GET"
                    && request.method != "HEAD")) {
                request.method = "GET";
                request.body.clear();
            }
            // The next hop starts from this address, so a relative Location and the https
            // step-down check refer to the latest hop, not the first.
            request.url = target;
            continue;
        }
        if (!acceptAnyStatus && (response.statusCode < 200 || response.statusCode >= 300)) {
            // Status and address are read before the throw, which moves the response away;
            // function arguments have no fixed order of evaluation.
            const int status = response.statusCode;
            const QString shown = redactedUrl(response.url);
            throw HttpException(HttpFailureKind::badResponse,
                                QStringLiteral("status ") + QString::number(status) + QStringLiteral(" from ") + shown,
                                std::move(response));
        }
        co_return response;
    }
}

// Takes the request by value because a coroutine's reference parameters could dangle once it is
// suspended. The three refusals come first, so a refused request never reaches the manager.
QCoro::Task<HttpResponse> HttpClient::exchange(HttpRequest request) {
    const QUrl url = request.url;
    const QString shownUrl = redactedUrl(url);
    if (!url.isValid() || !isSupportedScheme(url) || url.host().isEmpty())
        throw HttpException(HttpFailureKind::unsupportedUrl,
                            QStringLiteral("only http and https addresses with a host are fetched (")
                                + (url.scheme().isEmpty() ? QStringLiteral("no scheme") : url.scheme())
                                + QLatin1Char(')'));
    // Covers the first address of a chain, which the redirect check in `send` does not see.
    if (request.carriesSecret && url.scheme().toLower() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw HttpException(HttpFailureKind::insecureTransport,
                            QStringLiteral("refused to send credentials over plain http to ") + shownUrl);
    // Catches a token fired earlier, while there is no reply yet to abort.
    if (request.cancel.isCancelled())
        throw HttpException(HttpFailureKind::cancelled, QStringLiteral("cancelled before sending ") + shownUrl);

    QNetworkRequest networkRequest(url);
    // setRawHeader replaces an earlier value, so of two entries with the same name the last one is
    // sent.
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setTransferTimeout(0);

    auto pending = std::make_shared<Pending>();
    // get() is called without a body, so a GET that has one goes out as a custom request, as do
    // all other methods.
    QNetworkReply *reply = request.body.isEmpty() && request.method == "GET"
                               ? _manager->get(networkRequest)
                               : _manager->sendCustomRequest(networkRequest, request.method, request.body);
    pending->reply = reply;
    reply->setReadBufferSize(readChunk);
    // The reply goes when the request ends; the manager may have taken it already (client destroyed).
    const std::shared_ptr<void> owner(nullptr, [guard = QPointer<QNetworkReply>(reply)](void *) {
        if (guard) {
            // Disconnected first, so the destroyed handler does not run for a request that is
            // already over. Deletion is deferred because this can run inside one of the reply's
            // own signal handlers.
            guard->disconnect();
            guard->deleteLater();
        }
    });
    // The handlers hold Pending weakly. It owns the timers, so strong references in their
    // callbacks could keep it alive in a cycle, and once `exchange` has ended a late callback
    // finds nothing to lock and does nothing.
    std::weak_ptr<Pending> weak = pending;
    const qint64 maxBody = request.maxBodySize;
    Clock *timer = &clock();

    // Restarts the silence limit by replacing the idle handle: with 10 s allowed and data arriving
    // at 4 s, the new timer is due at 14 s. Without an idle time-out it does nothing.
    auto touch = [weak, timer, idle = request.idleTimeout, shownUrl]() {
        auto p = weak.lock();
        if (!p || !idle)
            return;
        p->idle = timer->schedule(*idle, [weak, shownUrl, idle] {
            if (auto q = weak.lock())
                q->abort(HttpFailureKind::timeout, QStringLiteral("no data for ") + QString::number(idle->count())
                                                       + QStringLiteral(" ms from ") + shownUrl);
        });
    };

    // Finishing is delivered through the event loop, so an abort never resumes the caller inside
    // the code that aborted.
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (auto p = weak.lock())
            p->done.complete();
    }, Qt::QueuedConnection);
    // A reply deleted with its manager never finishes.
    QObject::connect(reply, &QObject::destroyed, [weak] {
        if (auto p = weak.lock()) {
            // An earlier reason, such as a cancel, is kept. Completion is direct here, since a
            // queued call to the dying reply would be dropped.
            if (!p->abortReason) {
                p->abortReason = HttpFailureKind::connectionError;
                p->abortMessage = QStringLiteral("the HTTP client was closed");
            }
            p->done.complete();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [weak, maxBody, touch, shownUrl, progress = request.onProgress] {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        touch();
        // Progress is told the total kept so far, not the size of this piece, and is skipped when
        // the limit ended the request.
        if (p->drain(maxBody, shownUrl) && progress)
            progress(p->body.size(), p->total);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, maxBody, touch, shownUrl] {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        touch();
        bool ok = false;
        const qint64 length = p->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        p->total = ok ? length : -1;
        // Ends the request on the announced length, before the body is loaded. A missing or
        // unreadable length leaves the total at -1, and `drain` alone enforces the limit.
        if (ok && length > maxBody)
            p->abortTooLarge(QStringLiteral("body of ") + shownUrl + QStringLiteral(" announces ")
                                          + QString::number(length) + QStringLiteral(" bytes, limit ")
                                          + QString::number(maxBody));
    });
    // Sending counts as activity too, so a long upload does not run into the silence limit.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [touch](qint64, qint64) { touch(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [touch](qint64, qint64) { touch(); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [weak, policy = request.certificates, &overrides = _overrides](const QList<QSslError> &errors) {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        const QUrl current = p->reply->url();
        // The first error's certificate is judged; with an empty list the peer certificate of the
        // connection stands in.
        const QSslCertificate certificate =
            errors.isEmpty() ? p->reply->sslConfiguration().peerCertificate() : errors.first().certificate();
        // Under CertificateCheck::always the setting is not asked at all, so switching checks off
        // affects only requests that chose bySetting.
        const bool allowed = policy == CertificateCheck::bySetting
                                 ? overrides.allowBadCertificate(certificate, current.host(), current.port(443))
                                 : false;
        if (allowed) {
            // Has to be called while this signal is being handled, or Qt gives up the handshake.
            p->reply->ignoreSslErrors();
        } else {
            if (policy == CertificateCheck::always)
                commonPrint().log(QStringLiteral("untrusted certificate for ") + current.host() + QLatin1Char(':')
                                      + QString::number(current.port(443)) + QStringLiteral(" refused"),
                                  LogLevel::warning);
            // Only recorded, without an abort: Qt fails the handshake itself when the errors are
            // not ignored, and the finished signal then wakes `exchange`.
            p->abortReason = HttpFailureKind::badCertificate;
            p->abortMessage = QStringLiteral("untrusted certificate for ") + current.host();
        }
    });

    // Unlike the idle timer this one is never restarted, so a slow but steady transfer still ends
    // at the limit.
    pending->deadline = timer->schedule(request.timeout, [weak, shownUrl, limit = request.timeout] {
        if (auto p = weak.lock())
            p->abort(HttpFailureKind::timeout, QStringLiteral("no answer within ") + QString::number(limit.count())
                                                   + QStringLiteral(" ms from ") + shownUrl);
    });
    // Starts the silence limit now, so that connecting and waiting for the first byte count as
    // well.
    touch();
    CancelToken::Registration cancelRegistration = request.cancel.onCancel([weak, shownUrl] {
        if (auto p = weak.lock())
            p->abort(HttpFailureKind::cancelled, QStringLiteral("cancelled ") + shownUrl);
    });

    // The client may have been destroyed during this wait, so the code after it uses locals and
    // Pending, never a member.
    co_await pending->done;
    // The token can outlive this request, so its callback is withdrawn as soon as the wait is
    // over.
    cancelRegistration.reset();
    pending->deadline.cancel();
    pending->idle.cancel();

    // Bytes may have arrived after the last readyRead was handled. This drain can itself pass the
    // limit, so the reason is checked after it.
    if (!pending->abortReason && pending->reply)
        pending->drain(maxBody, shownUrl);
    if (pending->abortReason) {
        if (*pending->abortReason == HttpFailureKind::tooLarge)
            throw HttpException::tooLarge(maxBody, pending->abortMessage);
        throw HttpException(*pending->abortReason, pending->abortMessage);
    }

    // The reply still exists at this point: its destruction would have recorded a reason, and that
    // has been thrown above.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below the content range are transport failures, even after a status line (a cut body).
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    // A 404 is reported by Qt as ContentNotFoundError, which lies above the transport range, so it
    // goes on as a normal response and `send` judges its status. A connection cut in mid-body is
    // below the range and fails here, though a status was received.
    if (!statusAttribute.isValid() || transportFailure) {
        const HttpFailureKind kind = [&] {
            // Our own time-outs and cancels were thrown earlier, so these cases are errors Qt
            // raised by itself. Proxy errors and resets fall to the default.
            switch (error) {
            case QNetworkReply::OperationCanceledError: return HttpFailureKind::cancelled;
            case QNetworkReply::TimeoutError: return HttpFailureKind::timeout;
            case QNetworkReply::ConnectionRefusedError: return HttpFailureKind::connectionRefused;
            case QNetworkReply::HostNotFoundError: return HttpFailureKind::hostNotFound;
            case QNetworkReply::SslHandshakeFailedError: return HttpFailureKind::badCertificate;
            case QNetworkReply::ProtocolUnknownError: return HttpFailureKind::unsupportedUrl;
            case QNetworkReply::InsecureRedirectError: return HttpFailureKind::insecureTransport;
            default: return HttpFailureKind::connectionError;
            }
        }();
        throw HttpException(kind, networkErrorName(error) + QStringLiteral(" (") + shownUrl + QLatin1Char(')'));
    }

    HttpResponse response;
    response.statusCode = statusAttribute.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.url = reply->url();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    // Moved rather than copied; Pending's body is not used after this.
    response.body = std::move(pending->body);
    co_return response;
}

// Built with the default arguments, so it shares `httpOverrides()`; a state reader set there later
// applies to this client too.
HttpClient &httpClient() {
    // Never destroyed: replies may still be in flight while the process ends.
    static HttpClient *client = new HttpClient();
    return *client;
}
