#pragma once

#include "dialer.h"
#include "json_util.h"

#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>

// HTTP(S) downloads of provider files and geo databases: other schemes are refused, redirects
// never downgrade to plain HTTP, and each download has a time-out and a size limit. The
// connections are the core's own (through the Dialer), so they carry the interface binding and
// the routing mark of every outbound socket and go beside the TUN device.
class Downloader : public QObject {
    Q_OBJECT

public:
    struct Result {
        QByteArray body;
        QString error;                      // empty on success
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    explicit Downloader(QObject *parent = nullptr);
    // How the servers' names are looked up (the core's resolver, which never answers with a fake
    // address, and its hosts); the system's resolver without it.
    void setDialOptions(std::function<DialOptions()> options) { _options = std::move(options); }
    // timeoutMs: for the connection, and then for each wait for more bytes.
    void get(const QUrl &url, const QString &userAgent, const Json &extraHeaders, qint64 maxBytes, int timeoutMs,
             std::function<void(Result)> done);
    // The URL without user info, query or fragment, for log lines.
    static QString safeUrl(const QUrl &url);

private:
    std::function<DialOptions()> _options;
};
