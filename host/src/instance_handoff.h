#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

// Reopening the application: starting it again while it runs hands the request to the running
// host, which turns it into the "activate" window event, and the new process ends. Deep links on
// the new start's command line travel with the request and reach the running application.
// The running host answers every part of a request: a link once the application took it (or
// with the reason it did not), the activation once it was passed on. A start that hears no such
// answer in time has not been taken and says so.
// The running host listens on a local socket in the user's private folder; only connections from
// the same user are heard. A lock file beside the socket decides which host runs, so of hosts
// started at the same moment exactly one listens and the others reach it.
class InstanceHandoff : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        handedOff, // a running host took the request: this start ends
        running,   // this host runs and answers later starts (or runs alone when it cannot)
        failed,    // another host holds the lock but did not take the request: this start ends
    };
    enum class HandOff {
        taken,    // a running host answered that it took every part of the request
        noHost,   // nobody listens
        notTaken, // a host listens but refused a part or did not answer in time
    };

    // Hands a link to the application; calls `answer` with an empty text once it was taken, or
    // with the reason it was not. Until one is set every link is refused.
    using LinkAcceptor = std::function<void(const QString &link, std::function<void(const QString &refusal)> answer)>;

    explicit InstanceHandoff(QString socketPath, QObject *parent = nullptr);
    ~InstanceHandoff() override;

    void setLinkAcceptor(LinkAcceptor acceptor) { _acceptLink = std::move(acceptor); }
    // How long a later start waits for the running host's answers.
    void setAnswerTimeout(std::chrono::milliseconds timeout) { _answerTimeout = timeout; }

    // Decides this start: hands it (with the links) to a running host, or takes the lock and
    // answers later starts. While another host holds the lock without answering yet (it is
    // starting too), keeps trying to hand off, for at most `patience`.
    Claim claim(const QStringList &links = {}, std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Hands the links to a running host and asks it to activate, and waits for its answers.
    // `error` tells why a host that listens did not take it.
    HandOff handOff(const QStringList &links = {}, QString *error = nullptr);

    // The deep links among command-line arguments (the program name first is skipped):
    // arguments of the form <scheme>://<host>... Links longer than maxLinkLength (in UTF-8) are
    // left out and, when asked, listed in `tooLong`.
    static QStringList linksIn(const QStringList &arguments, QStringList *tooLong = nullptr);
    // One link may be at most this many bytes.
    static constexpr qsizetype maxLinkLength = 64 * 1024;

    // <private folder>/com.tandrel.dravo.kyv.instance, or empty (logged) without a private folder.
    static QString defaultSocketPath();

Q_SIGNALS:
    // Comes after the request's links were handed to the link acceptor.
    void activateRequested();

private:
    enum class Lock { taken, busy, unavailable };
    Lock takeLock(QString *error);
    // Starts answering later starts; false (logged) when the socket cannot be set up.
    bool listen();
    void serve(QLocalSocket *socket);

    QString _socketPath;
    int _lockFd = -1;
    QLocalServer *_server = nullptr;
    LinkAcceptor _acceptLink;
    std::chrono::milliseconds _answerTimeout = std::chrono::seconds(5);
};
