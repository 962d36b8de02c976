#include "downloader.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

Downloader::Downloader(QObject *parent) : QObject(parent) {
    _network.setProxy(QNetworkProxy::NoProxy);
    _network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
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
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        const QString s = target.scheme().toLower();
        if (s != QLatin1String("http") && s != QLatin1String("https"))
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, url, maxBytes, tooLarge, done = std::move(done)] {
        reply->deleteLater();
        Result r;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge) {
            r.error = QStringLiteral("download of %1 is larger than %2 bytes").arg(safeUrl(url)).arg(maxBytes);
        } else if (reply->error() != QNetworkReply::NoError) {
            r.error = QStringLiteral("download of %1 failed: %2").arg(safeUrl(url), reply->errorString());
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
