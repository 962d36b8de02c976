#include "profile_and_network/http_client.h"

#include "common/common_print.h"
#include "common/shared_future.h"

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
    bool direct = true;
    QString credential; // "<user>:<password>" or empty
    int port = 0;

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
    return Route{.direct = false,
                 .credential = state.credentials.isEmpty() ? QString() : state.credentials.first(),
                 .port = state.mixedPort};
}

bool looksLikeToken(QStringView segment) {
    if (segment.size() >= 16)
        return true;
    if (segment.size() < 8)
        return false;
    return std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); });
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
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
    const bool check = reader ? reader().checkCertificate : true;
    QString issuer;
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
    out.setPath({});
    return out.toString(QUrl::FullyEncoded) + segments.join(QLatin1Char('/'));
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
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
    switch (kind) {
    case HttpFailureKind::badResponse: return QStringLiteral("badResponse");
    case HttpFailureKind::connectionError: return QStringLiteral("connectionError");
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

std::optional<QString> HttpResponse::header(QByteArrayView name) const {
    const QList<QByteArray> values = headerValues(name);
    if (values.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(values.first());
}

HttpException::HttpException(HttpFailureKind kind, QString message, std::optional<HttpResponse> response)
    : AppException(std::move(message)), _kind(kind), _response(std::move(response)) {}

std::optional<int> HttpException::statusCode() const {
    if (!_response)
        return std::nullopt;
    return _response->statusCode;
}

QString HttpException::compactText() const {
    QString out = QStringLiteral("HttpException(") + httpFailureKindName(_kind);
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
    QPointer<QNetworkReply> reply;
    std::optional<HttpFailureKind> abortReason;
    QString abortMessage;
    QByteArray body;
    SharedFuture<void> done;
    TimerHandle deadline;
    TimerHandle idle;

    void abort(HttpFailureKind kind, QString message) {
        if (abortReason || done.isDone())
            return;
        abortReason = kind;
        abortMessage = std::move(message);
        if (reply)
            reply->abort();
    }
};

class ClientProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ClientProxyFactory(OstrelHttpOverrides &overrides) : _overrides(overrides) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        const QString directive = _overrides.findProxyFor(query.url());
        return {proxyForDirective(directive)};
    }

    static QNetworkProxy proxyForDirective(const QString &directive) {
        static const QString prefix = QStringLiteral("PROXY ");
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

HttpClient::HttpClient(OstrelHttpOverrides &overrides, Clock *clock)
    : _overrides(overrides), _clock(clock), _manager(std::make_unique<QNetworkAccessManager>()) {
    _manager->setProxyFactory(new ClientProxyFactory(_overrides));
    // Our own limits decide; Qt's transfer time-out stays off.
    _manager->setTransferTimeout(0);
    _manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::clearConnections() { _manager->clearConnectionCache(); }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    const QUrl url = request.url;
    const QString shownUrl = redactedUrl(url);
    if (!url.isValid() || !isSupportedScheme(url) || url.host().isEmpty())
        throw HttpException(HttpFailureKind::unsupportedUrl,
                            QStringLiteral("only http and https addresses with a host are fetched (")
                                + (url.scheme().isEmpty() ? QStringLiteral("no scheme") : url.scheme())
                                + QLatin1Char(')'));
    if (request.carriesSecret && url.scheme().toLower() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw HttpException(HttpFailureKind::insecureTransport,
                            QStringLiteral("refused to send credentials over plain http to ") + shownUrl);
    if (request.cancel.isCancelled())
        throw HttpException(HttpFailureKind::cancelled, QStringLiteral("cancelled before sending ") + shownUrl);

    QNetworkRequest networkRequest(url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(request.maxRedirects);
    networkRequest.setTransferTimeout(0);

    auto pending = std::make_shared<Pending>();
    QNetworkReply *reply = request.body.isEmpty() && request.method == "GET"
                               ? _manager->get(networkRequest)
                               : _manager->sendCustomRequest(networkRequest, request.method, request.body);
    pending->reply = reply;
    // The reply goes when the request ends; the manager may have taken it already (client destroyed).
    const std::shared_ptr<void> owner(nullptr, [guard = QPointer<QNetworkReply>(reply)](void *) {
        if (guard) {
            guard->disconnect();
            guard->deleteLater();
        }
    });
    std::weak_ptr<Pending> weak = pending;
    const qint64 maxBody = request.maxBodySize;
    Clock *timer = &clock();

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
            if (!p->abortReason) {
                p->abortReason = HttpFailureKind::connectionError;
                p->abortMessage = QStringLiteral("the HTTP client was closed");
            }
            p->done.complete();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, maxBody, touch, shownUrl] {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        touch();
        p->body += p->reply->readAll();
        if (p->body.size() > maxBody)
            p->abort(HttpFailureKind::tooLarge, QStringLiteral("body of ") + shownUrl + QStringLiteral(" exceeds ")
                                                    + QString::number(maxBody) + QStringLiteral(" bytes"));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, maxBody, touch, shownUrl] {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        touch();
        bool ok = false;
        const qint64 length = p->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && length > maxBody)
            p->abort(HttpFailureKind::tooLarge, QStringLiteral("body of ") + shownUrl + QStringLiteral(" announces ")
                                                    + QString::number(length) + QStringLiteral(" bytes, limit ")
                                                    + QString::number(maxBody));
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [touch](qint64, qint64) { touch(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [touch](qint64, qint64) { touch(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [weak, carriesSecret = request.carriesSecret, from = url](const QUrl &target) {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        const QString shown = redactedUrl(target);
        const bool plain = target.scheme().toLower() == QLatin1String("http");
        if (!isSupportedScheme(target) || target.host().isEmpty()) {
            p->abort(HttpFailureKind::unsupportedUrl, QStringLiteral("refused redirect to ") + shown);
        } else if (plain && !isLoopbackHost(target.host())
                   && (carriesSecret || from.scheme().toLower() == QLatin1String("https"))) {
            p->abort(HttpFailureKind::insecureTransport, QStringLiteral("refused redirect to plain http ") + shown);
        } else {
            p->body.clear();
            Q_EMIT p->reply->redirectAllowed();
        }
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [weak, policy = request.certificates, &overrides = _overrides](const QList<QSslError> &errors) {
        auto p = weak.lock();
        if (!p || !p->reply)
            return;
        const QUrl current = p->reply->url();
        const QSslCertificate certificate =
            errors.isEmpty() ? p->reply->sslConfiguration().peerCertificate() : errors.first().certificate();
        const bool allowed = policy == CertificateCheck::bySetting
                                 ? overrides.allowBadCertificate(certificate, current.host(), current.port(443))
                                 : false;
        if (allowed) {
            p->reply->ignoreSslErrors();
        } else {
            if (policy == CertificateCheck::always)
                commonPrint().log(QStringLiteral("untrusted certificate for ") + current.host() + QLatin1Char(':')
                                      + QString::number(current.port(443)) + QStringLiteral(" refused"),
                                  LogLevel::warning);
            p->abortReason = HttpFailureKind::badCertificate;
            p->abortMessage = QStringLiteral("untrusted certificate for ") + current.host();
        }
    });

    pending->deadline = timer->schedule(request.timeout, [weak, shownUrl, limit = request.timeout] {
        if (auto p = weak.lock())
            p->abort(HttpFailureKind::timeout, QStringLiteral("no answer within ") + QString::number(limit.count())
                                                   + QStringLiteral(" ms from ") + shownUrl);
    });
    touch();
    CancelToken::Registration cancelRegistration = request.cancel.onCancel([weak, shownUrl] {
        if (auto p = weak.lock())
            p->abort(HttpFailureKind::cancelled, QStringLiteral("cancelled ") + shownUrl);
    });

    co_await pending->done;
    cancelRegistration.reset();
    pending->deadline.cancel();
    pending->idle.cancel();

    if (pending->abortReason)
        throw HttpException(*pending->abortReason, pending->abortMessage);

    pending->body += pending->reply->readAll();
    if (pending->body.size() > maxBody)
        throw HttpException(HttpFailureKind::tooLarge,
                            QStringLiteral("body of ") + shownUrl + QStringLiteral(" exceeds ")
                                + QString::number(maxBody) + QStringLiteral(" bytes"));

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below the content range are transport failures, even after a status line (a cut body).
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!statusAttribute.isValid() || transportFailure) {
        const HttpFailureKind kind = [&] {
            switch (error) {
            case QNetworkReply::OperationCanceledError: return HttpFailureKind::cancelled;
            case QNetworkReply::TimeoutError: return HttpFailureKind::timeout;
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
    response.url = reply->url();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = std::move(pending->body);
    if (!request.acceptAnyStatus && (response.statusCode < 200 || response.statusCode >= 300)) {
        const int status = response.statusCode;
        throw HttpException(HttpFailureKind::badResponse,
                            QStringLiteral("status ") + QString::number(status) + QStringLiteral(" from ")
                                + redactedUrl(response.url),
                            std::move(response));
    }
    co_return response;
}

HttpClient &httpClient() {
    // Never destroyed: replies may still be in flight while the process ends.
    static HttpClient *client = new HttpClient();
    return *client;
}
