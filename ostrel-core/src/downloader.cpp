#include "downloader.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

Downloader::Downloader(QObject *parent) : QObject(parent) {
    _network.setProxy(QNetworkProxy::NoProxy);
    _network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QString Downloader::errorKind(QNetworkReply::NetworkError error) {
    // Qt's own error texts repeat the whole URL, user info and query included: never used here.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("timed out");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("canceled or timed out");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("network unavailable");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("too many redirects");
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("redirected from https to http");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure: return QStringLiteral("protocol error");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("proxy error");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError: return QStringLiteral("access denied");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("not found");
    default: return QStringLiteral("network error %1").arg(int(error));
    }
}

QString Downloader::safeUrl(const QUrl &url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void Downloader::get(const QUrl &url, const QString &userAgent, const Json &extraHeaders, qint64 maxBytes,
                     int timeoutMs, std::function<void(Result)> done) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        Result r;
        r.error = QStringLiteral("only http and https downloads are allowed");
        done(r);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setMaximumRedirectsAllowed(5);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    if (extraHeaders.is_object()) {
        for (auto it = extraHeaders.begin(); it != extraHeaders.end(); ++it) {
            const QStringList values = jsonTextList(it.value());
            if (!values.isEmpty())
                request.setRawHeader(QByteArray::fromStdString(it.key()), values.first().toUtf8());
        }
    }
    QNetworkReply *reply = _network.get(request);
    auto tooLarge = std::make_shared<bool>(false);
    auto badRedirect = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::redirected, reply, [reply, badRedirect](const QUrl &target) {
        const QString s = target.scheme().toLower();
        if (s != QLatin1String("http") && s != QLatin1String("https")) {
            *badRedirect = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, url, maxBytes, tooLarge, badRedirect, done = std::move(done)] {
        reply->deleteLater();
        Result r;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge) {
            r.error = QStringLiteral("download of %1 is larger than %2 bytes").arg(safeUrl(url)).arg(maxBytes);
        } else if (*badRedirect) {
            r.error = QStringLiteral("download of %1 failed: redirected to a scheme other than http or https").arg(safeUrl(url));
        } else if (reply->error() != QNetworkReply::NoError && status >= 400) {
            r.error = QStringLiteral("download of %1 failed: HTTP %2").arg(safeUrl(url)).arg(status);
        } else if (reply->error() != QNetworkReply::NoError) {
            r.error = QStringLiteral("download of %1 failed: %2").arg(safeUrl(url), errorKind(reply->error()));
        } else if (status >= 400) {
            r.error = QStringLiteral("download of %1 failed: HTTP %2").arg(safeUrl(url)).arg(status);
        } else {
            r.body = reply->readAll();
            for (const auto &pair : reply->rawHeaderPairs())
                r.headers.insert(pair.first.toLower(), pair.second);
        }
        done(r);
    });
}
