#pragma once

#include "json_util.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

// Plays the native support library's side of the core link: serves a Unix socket, starts the
// real OstrelCore on it and exchanges length-prefixed JSON frames with it.
class CoreHarness : public QObject {
    Q_OBJECT

public:
    CoreHarness();
    ~CoreHarness() override;

    // Runs the core as this system user (the harness runs as root), with the socket and the home
    // directory opened to it.
    void setRunAs(const QString &user) { _runAs = user; }
    // Starts the core and waits for it to connect (false when it does not within the time).
    bool start(const QProcessEnvironment &extra = {}, bool waitForConnection = true);
    // Initialises the core with the harness's home directory.
    bool init();
    // Sends a request and waits for its answer; null when none came in time.
    Json call(const QString &method, const Json &arguments = Json(), int timeoutMs = 5000);
    // Sends a request without waiting; answers the id used.
    QString send(const QString &method, const Json &arguments = Json());
    Json waitAnswer(const QString &id, int timeoutMs = 5000);
    void sendFrame(const QByteArray &payload);
    void sendBytes(const QByteArray &bytes);
    // Stops taking the core's messages, so they back up in the link as with a client that does
    // not read, or takes them again.
    void setReading(bool on);
    // Bytes sent to the core that it has not taken from the link yet.
    qint64 unsentBytes() const { return _peer ? _peer->bytesToWrite() : 0; }

    // Writes config.yaml into the home directory and asks the core to load it.
    QString setup(const QString &yaml, const Json &selected = Json::object());
    QString writeFile(const QString &relativePath, const QByteArray &content);

    // Events pushed by the core, in arrival order ({"type", "data"}).
    const QList<Json> &events() const { return _events; }
    void clearEvents() { _events.clear(); }
    // Waits for an event that satisfies the test; null when none came in time.
    Json waitEvent(const std::function<bool(const Json &)> &test, int timeoutMs = 5000);
    // Every message received, answers and events, in arrival order.
    const QList<Json> &messages() const { return _messages; }

    QString home() const { return _home.path(); }
    QString socketPath() const { return _socketPath; }
    QProcess &process() { return _process; }
    bool connected() const { return _peer && _peer->state() == QLocalSocket::ConnectedState; }
    bool waitForExit(int timeoutMs);
    void closeLink();

    static QString coreExecutable();
    static quint16 freePort();
    // The folder of freePort's locks: `shared` (made if missing) when it is a folder only this
    // user can write, so no one else can plant a link or a file in it; otherwise a private folder
    // of this process alone (empty when none can be made).
    static QByteArray portLockFolder(const QByteArray &shared);

private:
    void readFrames();

    QTemporaryDir _dir;
    QTemporaryDir _home;
    QString _socketPath;
    QLocalServer _server;
    QLocalSocket *_peer = nullptr;
    QProcess _process;
    QByteArray _buffer;
    QList<Json> _messages;
    QList<Json> _events;
    int _nextId = 0;
    QString _runAs;
    bool _reading = true;
};

// The number of descriptors the process has open (its /proc fd table).
int openDescriptors(qint64 pid);

// Lowers the process's descriptor limit (soft and hard) to `limit` once it has had a moment to
// settle, leaving in `before` how many it held then; prlimit's result, 0 when it is lowered.
int lowerDescriptorLimit(qint64 pid, int limit, int &before);

// The most descriptors the process held over the time, counted every 20 ms.
int mostDescriptors(qint64 pid, int ms);

// The process's descriptor count once it has not changed for 300 ms (or the time is up).
int settledDescriptors(qint64 pid, int timeoutMs);

// Compares two JSON values, printing both on failure (QCOMPARE cannot take JSON values).
#define JCOMPARE(actual, expected)                                                                              \
    do {                                                                                                        \
        const Json _a = (actual);                                                                               \
        const Json _e = (expected);                                                                             \
        QVERIFY2(_a == _e, ("got " + _a.dump() + ", expected " + _e.dump()).c_str());                           \
    } while (false)
