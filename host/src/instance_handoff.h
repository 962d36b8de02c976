#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalServer;

// Reopening the application: starting it again while it runs hands the request to the running
// host, which turns it into the "activate" window event, and the new process ends. Deep links on
// the new start's command line travel with the request and reach the running application.
// The running host answers on a local socket in the user's private folder; only connections from
// the same user are heard. A lock file beside the socket decides which host runs, so of hosts
// started at the same moment exactly one listens and the others reach it.
class InstanceHandoff : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        handedOff, // a running host took the request: this start ends
        running,   // this host runs and answers later starts (or runs alone when it cannot)
        failed,    // another host holds the lock but never answered: this start ends
    };

    explicit InstanceHandoff(QString socketPath, QObject *parent = nullptr);
    ~InstanceHandoff() override;

    // Decides this start: hands it (with the links) to a running host, or takes the lock and
    // answers later starts. While another host holds the lock without answering yet (it is
    // starting too), keeps trying to hand off, for at most `patience`.
    Claim claim(const QStringList &links = {}, std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Hands the links to a running host and asks it to activate; true when one took the request.
    bool handOff(const QStringList &links = {});

    // The deep links among command-line arguments (the program name first is skipped):
    // arguments of the form <scheme>://<host>...
    static QStringList linksIn(const QStringList &arguments);
    // One link may be at most this long.
    static constexpr qsizetype maxLinkLength = 64 * 1024;

    // <private folder>/com.tandrel.dravo.kyv.instance, or empty (logged) without a private folder.
    static QString defaultSocketPath();

Q_SIGNALS:
    // A later start's deep link; comes before that start's activateRequested.
    void linkReceived(const QString &link);
    void activateRequested();

private:
    enum class Lock { taken, busy, unavailable };
    Lock takeLock(QString *error);
    // Starts answering later starts; false (logged) when the socket cannot be set up.
    bool listen();

    QString _socketPath;
    int _lockFd = -1;
    QLocalServer *_server = nullptr;
};
