#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Reopening the application: starting it again while it runs hands the request to the running
// host, which turns it into the "activate" window event, and the new process ends.
// The running host answers on a local socket in the user's private runtime folder; only
// connections from the same user are heard.
class InstanceHandoff : public QObject {
    Q_OBJECT

public:
    explicit InstanceHandoff(QString socketPath, QObject *parent = nullptr);

    // Asks a running host to activate; true when one took the request.
    bool handOff();
    // Starts answering later starts; false (logged) when the socket cannot be set up.
    bool listen();

    // <runtime folder>/com.tandrel.dravo.kyv.instance ($XDG_RUNTIME_DIR, or Qt's private fallback).
    static QString defaultSocketPath();

Q_SIGNALS:
    void activateRequested();

private:
    QString _socketPath;
    QLocalServer *_server = nullptr;
};
