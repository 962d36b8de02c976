#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Delivers deep links to the application. A link arrives as a command-line argument: either of
// this process, or of a later start that lost the single-instance lock and hands its links over
// a local socket in the private per-user folder before it exits. Links wait here until a
// subscriber takes them, so none is lost while start-up is still running. Only peers of the same
// user are served. Event loop only.
class DeepLinkChannel : public QObject {
    Q_OBJECT

public:
    // One link may be at most this long on the socket.
    static constexpr qsizetype maxLinkLength = 64 * 1024;

    explicit DeepLinkChannel(QObject *parent = nullptr);
    ~DeepLinkChannel() override;

    // The deep links among command-line arguments (the program name first is skipped): arguments
    // of the form <scheme>://<host>... Links longer than maxLinkLength (in UTF-8) are left out
    // and, when asked, listed in `tooLong`.
    static QStringList linksIn(const QStringList &arguments, QStringList *tooLong = nullptr);

    // Serves handed-over links at socketPath; a socket left by a crashed holder is replaced (the
    // caller holds the single-instance lock). Throws when the socket cannot be served.
    void listen(const QString &socketPath);
    bool isListening() const;

    // Sends links to the instance serving socketPath and waits until it took them. Throws when
    // nobody serves it or it does not confirm in time. Blocking: for a process about to exit.
    static void handOver(const QString &socketPath, const QStringList &links,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Queues a link for the subscriber.
    void deliver(const QString &link);

    // Makes onLink the one receiver (replacing an earlier one); queued links follow on the event
    // loop. Answers the function that unsubscribes.
    std::function<void()> subscribe(std::function<void(const QString &)> onLink);

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);
    void dropOversized(QLocalSocket *socket);
    void flush();

    std::unique_ptr<QLocalServer> _server;
    QStringList _queued;
    std::function<void(const QString &)> _receiver;
    quint64 _subscription = 0;
    bool _flushPending = false;
};

// The process-wide channel.
DeepLinkChannel &deepLinkChannel();
