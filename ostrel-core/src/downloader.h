#pragma once

#include "dialer.h"
#include "json_util.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <functional>
#include <memory>

// HTTP(S) downloads of provider files and geo databases: other schemes are refused, redirects
// never downgrade to plain HTTP nor lead from a public address to a private one, and each
// download has a time-out, an overall deadline and a size limit. The body goes to a private
// temporary file beside its target as it arrives, so a large one costs no memory. The
// connections are the core's own (through the Dialer), so they carry the interface binding and
// the routing mark of every outbound socket and go beside the TUN device.
class Downloader : public QObject {
    Q_OBJECT

public:
    struct Request {
        QUrl url;
        QString userAgent;
        // Headers from the configuration (authorisation, cookies): sent to the first host only.
        Json headers;
        qint64 maxBytes = 0;
        int timeoutMs = 60000;    // for the connection, and then for each wait for more bytes
        int deadlineMs = 600000;  // for the whole download, redirects included
        // The body is written to a temporary file in this path's folder (which must exist).
        QString target;
    };
    struct Result {
        // The body, open and 0600, beside the target; removed with the last copy unless renamed.
        std::shared_ptr<QTemporaryFile> file;
        QString error;                         // empty on success
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    explicit Downloader(QObject *parent = nullptr);
    // How the servers' names are looked up (the core's resolver, which never answers with a fake
    // address, and its hosts); the system's resolver without it.
    void setDialOptions(std::function<DialOptions()> options) { _options = std::move(options); }
    // Starts a download; done is called once, unless it is cancelled first. Answers its id.
    quint64 get(const Request &request, std::function<void(Result)> done);
    // Ends a running download without calling its done; its temporary file goes.
    void cancel(quint64 id);
    // The URL without user info, query or fragment, for log lines.
    static QString safeUrl(const QUrl &url);
    // Replaces every download's overall deadline (tests run it in milliseconds).
    static void setDeadlineOverrideMs(int ms);

private:
    std::function<DialOptions()> _options;
    quint64 _nextId = 0;
    QHash<quint64, QPointer<QObject>> _running;
};
