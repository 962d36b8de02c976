#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

// Reopening the application: starting it again while it runs hands the request to the running
// host, which turns it into the "activate" window event, and the new process ends.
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

    // Decides this start: hands it to a running host, or takes the lock and answers later starts.
    // While another host holds the lock without answering yet (it is starting too), keeps trying
    // to hand off, for at most `patience`.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Asks a running host to activate; true when one took the request.
    bool handOff();

    // <private folder>/com.tandrel.dravo.kyv.instance, or empty (logged) without a private folder.
    static QString defaultSocketPath();

Q_SIGNALS:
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
