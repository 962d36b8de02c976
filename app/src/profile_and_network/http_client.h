#pragma once

// The application's one HTTP client on Qt Network. Every request goes through it, so the routing
// through the running core, the certificate decision, the time-outs, cancellation, the accepted
// schemes and the size limit of bodies hold for all of them.

#include "common/cancel_token.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/json.h"
#include "l10n/user_facing_error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// What the routing and certificate decisions read from the application state.
struct HttpRouteState {
    bool started = false;      // the core is running
    bool suspended = false;    // the application is suspended (excluded Wi-Fi)
    int mixedPort = 0;         // the core's mixed port
    QStringList credentials;   // "<user>:<password>" entries the core's ports require
    bool checkCertificate = true;
};
using HttpStateReader = std::function<HttpRouteState()>;

// The proxy directive for a request: "DIRECT", or "PROXY [<user>:<password>@]localhost:<port>".
// Requests to 127.0.0.1 always go direct; "localhost" is routed like any other host.
QString findProxyForReader(const HttpStateReader &reader, const QUrl &url);

// Accepts an untrusted server certificate exactly when certificate checking is off; logs either way.
bool allowBadCertificateForReader(const HttpStateReader &reader, const QSslCertificate &certificate,
                                  const QString &host, int port);

// The URL as it may appear in a log line: no user information, query or fragment, and path
// segments that look like tokens (long, or holding digits) replaced by "***".
QString redactedUrl(const QUrl &url);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString &host);

// The process-wide routing and certificate decisions. Until the state reader is set (once the
// state container exists) every request goes direct and untrusted certificates are refused.
class OstrelHttpOverrides {
public:
    void setStateReader(HttpStateReader reader) { _reader = std::move(reader); }
    bool hasStateReader() const { return static_cast<bool>(_reader); }

    QString findProxyFor(const QUrl &url) const;
    bool allowBadCertificate(const QSslCertificate &certificate, const QString &host, int port) const;

private:
    HttpStateReader _reader;
};

OstrelHttpOverrides &httpOverrides();

// Why a request failed.
enum class HttpFailureKind {
    badResponse,       // the server answered with a status outside 2xx
    connectionError,   // no answer: reset, proxy, truncated body and the rest
    connectionRefused, // nothing listens at the address
    hostNotFound,      // the host name did not resolve
    tooManyRedirects,  // more redirects than the request allows
    timeout,           // our own time limit ran out
    cancelled,         // the caller's cancel token fired
    tooLarge,          // the body exceeded the request's size limit
    unsupportedUrl,    // not http or https, no host, or a redirect to such an address
    badCertificate,    // the server's certificate was refused
    insecureTransport, // a secret would travel over plain http to a remote host
};
QString httpFailureKindName(HttpFailureKind kind);

struct HttpResponse {
    int statusCode = 0;
    QString reasonPhrase;   // "Not Found"
    HttpHeaderList headers; // as received, repeated headers kept
    QByteArray body;
    QUrl url;               // the final address after redirects

    // Every value of the header (name compared without case).
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // The only value of the header, or absent when missing.
    std::optional<QString> header(QByteArrayView name) const;
    QString text() const { return QString::fromUtf8(body); }
};

// A failed request. Its message never holds a query, user information or path token.
// Compact form: "HttpException(<kind>)" or "HttpException(<kind>, HTTP <code>)".
class HttpException : public AppException, public HttpClientFailure {
public:
    HttpException(HttpFailureKind kind, QString message, std::optional<HttpResponse> response = std::nullopt);
    // A body beyond `limit` bytes.
    static HttpException tooLarge(qint64 limit, QString message);

    HttpFailureKind kind() const { return _kind; }
    std::optional<int> statusCode() const;
    // The answer of a bad response.
    const std::optional<HttpResponse> &response() const { return _response; }
    // The size limit a too large body broke.
    std::optional<qint64> limit() const { return _limit; }

    QString compactText() const override;
    QString toString() const override;
    QString typeName() const override { return QStringLiteral("HttpException"); }
    bool isBadResponse() const override { return _kind == HttpFailureKind::badResponse; }
    QString userMessage(const AppLocalizations &l10n) const override;

private:
    HttpFailureKind _kind;
    std::optional<HttpResponse> _response;
    std::optional<qint64> _limit;
};

enum class CertificateCheck {
    always,    // untrusted certificates are refused
    bySetting, // downloads: the certificate setting decides
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaderList headers;
    QByteArray body;
    // Limit of the whole request, and of a silence (no byte sent or received) within it.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    std::optional<std::chrono::milliseconds> idleTimeout;
    qint64 maxBodySize = 16 * 1024 * 1024;
    CertificateCheck certificates = CertificateCheck::always;
    // The request carries a secret: only https, or plain http to a loopback host, also after redirects.
    bool carriesSecret = false;
    int maxRedirects = 5;
    // Statuses outside 2xx are returned instead of failing with badResponse.
    bool acceptAnyStatus = false;
    CancelToken cancel;
    // Told the bytes of the body received so far and the announced total (-1 when unknown) as the
    // body arrives.
    std::function<void(qint64 received, qint64 total)> onProgress;
};

class QNetworkReply;

class HttpClient {
public:
    // A client deciding routes and certificates by the given overrides and timing with the given
    // clock (the application clock when null). Lives on the thread that makes it.
    explicit HttpClient(OstrelHttpOverrides &overrides = httpOverrides(), Clock *clock = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends the request; fails with HttpException.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Drops idle pooled connections, so later requests connect (and decide their route) afresh.
    void clearConnections();

private:
    Clock &clock() const { return _clock ? *_clock : appClock(); }
    // One request and its answer, whatever its status; redirects are not followed.
    QCoro::Task<HttpResponse> exchange(HttpRequest request);

    OstrelHttpOverrides &_overrides;
    Clock *_clock;
    std::unique_ptr<QNetworkAccessManager> _manager;
};

// The process-wide client, made on first use on the event loop's thread.
HttpClient &httpClient();
