/*
 * Drives a real core process from tests over a local socket. The harness listens first, then
 * starts the core, whose connection becomes the peer; bytes from it are cut into frames, parsed
 * and appended to lists of messages and events. Waiting calls search those lists while the Qt
 * event loop runs, so reading and waiting happen on one thread without locks. The free functions
 * watch a process's descriptors through /proc.
 */
#include "core_harness.h"
#include "test_ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

CoreHarness::CoreHarness() {
    _socketPath = _dir.path() + QStringLiteral("/core.sock");
    // The core's error output appears in the test's own, while its standard output stays with
    // QProcess.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

CoreHarness::~CoreHarness() {
    if (_process.state() != QProcess::NotRunning) {
        // Asks politely first, so the core can shut down in order, and kills it after three
        // seconds.
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
}

int openDescriptors(qint64 pid) {
    // A process that has gone has no such folder, which gives 0 and not an error.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int lowerDescriptorLimit(qint64 pid, int limit, int &before) {
    QTest::qWait(200);
    before = openDescriptors(pid);
    // With the hard limit lowered as well, an unprivileged process cannot raise it back.
    // Descriptors already open above the limit stay open; new ones are refused.
    const rlimit lowered{rlim_t(limit), rlim_t(limit)};
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr);
}

int mostDescriptors(qint64 pid, int ms) {
    int most = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // This is sampling, so a peak that comes and goes between two counts can be missed.
        most = std::max(most, openDescriptors(pid));
        QTest::qWait(20);
    }
    return most;
}

int settledDescriptors(qint64 pid, int timeoutMs) {
    int last = openDescriptors(pid);
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer steady;
    steady.start();
    while (clock.elapsed() < timeoutMs && steady.elapsed() < 300) {
        QTest::qWait(20);
        const int now = openDescriptors(pid);
        // A change restarts the quiet period. A count that keeps moving ends at the timeout, and
        // the last one seen is returned.
        if (now != last)
            steady.restart();
        last = now;
    }
    return last;
}

QString CoreHarness::coreExecutable() { return QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"); }

QByteArray CoreHarness::portLockFolder(const QByteArray &shared) { return testports::lockFolder(shared); }

quint16 CoreHarness::freePort() { return testports::freePort(); }

bool CoreHarness::start(const QProcessEnvironment &extra, bool waitForConnection) {
    // A socket file left at this path would make listen fail.
    QLocalServer::removeServer(_socketPath);
    if (!_runAs.isEmpty()) {
        _server.setSocketOptions(QLocalServer::WorldAccessOption);
        // Others get execute permission alone: they can pass through the folder to the socket but
        // cannot list it.
        QFile::setPermissions(_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ExeOther | QFileDevice::ExeGroup);
        // The home directory is handed over before the core starts, so that it can write there
        // under its own user.
        if (QProcess::execute(QStringLiteral("chown"), {_runAs, _home.path()}) != 0)
            return false;
    }
    if (!_server.listen(_socketPath))
        return false;
    // Connected before the process starts, so the core's first connection is not missed. A later
    // connection would replace the peer.
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        _peer = _server.nextPendingConnection();
        connect(_peer, &QLocalSocket::readyRead, this, &CoreHarness::readFrames);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values in extra override those inherited from the test's environment.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    _process.setProcessEnvironment(env);
    if (_runAs.isEmpty())
        _process.start(coreExecutable(), {_socketPath});
    else
        _process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + _runAs, QStringLiteral("--regid=nogroup"),
                                                   QStringLiteral("--clear-groups"), coreExecutable(), _socketPath});
    if (!_process.waitForStarted(5000))
        return false;
    if (!waitForConnection)
        return true;
    // A sanitized core on a busy machine takes seconds to load; a wait that ends early only
    // costs a failing start its time.
    return QTest::qWaitFor([this] { return connected(); }, 30000);
}

bool CoreHarness::init() {
    const Json answer = call(QStringLiteral("initDravo"), {{"home-dir", toStd(home())}, {"version", 14}});
    // A result of exactly true is required; a missing answer or an error text counts as failure.
    return answer.is_object() && answer.value("result", Json()) == Json(true);
}

void CoreHarness::sendBytes(const QByteArray &bytes) {
    // Without a connection the bytes are dropped silently, and a later wait then runs out its
    // time.
    if (_peer)
        _peer->write(bytes);
}

void CoreHarness::sendFrame(const QByteArray &payload) {
    QByteArray frame(4, '\0');
    // The length covers the payload alone, low byte first: five bytes of payload are preceded by
    // 05 00 00 00.
    qToLittleEndian<quint32>(quint32(payload.size()), frame.data());
    sendBytes(frame + payload);
}

QString CoreHarness::send(const QString &method, const Json &arguments) {
    const QString id = QString::number(++_nextId);
    Json message = Json::object();
    message["id"] = toStd(id);
    message["method"] = toStd(method);
    message["arguments"] = arguments;
    sendFrame(jsonBytes(message));
    return id;
}

Json CoreHarness::waitAnswer(const QString &id, int timeoutMs) {
    Json found;
    (void)QTest::qWaitFor(
        [&] {
            // The search covers everything received so far, so answers may arrive in any order or
            // before the wait begins. Messages with a method are the core's own and are skipped
            // even if their id matches.
            for (const Json &m : _messages) {
                if (!m.contains("method") && m.value("id", Json()) == Json(toStd(id))) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

Json CoreHarness::call(const QString &method, const Json &arguments, int timeoutMs) {
    return waitAnswer(send(method, arguments), timeoutMs);
}

void CoreHarness::setReading(bool on) {
    _reading = on;
    if (!_peer)
        return;
    // Unread, the socket's own buffer stays small and the rest waits in the core's.
    _peer->setReadBufferSize(on ? 0 : 16 * 1024);
    // Bytes that arrived during the pause may bring no further readyRead signal, so they are taken
    // at once.
    if (on)
        readFrames();
}

void CoreHarness::readFrames() {
    if (!_reading)
        return;
    _buffer.append(_peer->readAll());
    while (_buffer.size() >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(_buffer.constData());
        // An incomplete frame stays in the buffer for the next read. With a length of 5 and 7
        // bytes present, nothing is taken until 9 are there.
        if (_buffer.size() < qsizetype(4 + length))
            break;
        const QByteArray payload = _buffer.mid(4, length);
        // Removed before parsing, so a malformed payload does not hold up the frames behind it.
        _buffer.remove(0, 4 + length);
        Json message;
        try {
            message = Json::parse(payload.constBegin(), payload.constEnd());
        } catch (...) {
            // Bad JSON is kept as a message of its own, so a test can see it.
            message = Json{{"unparsable", toStd(QString::fromUtf8(payload))}};
        }
        _messages << message;
        // Events may come singly or as a list; lists are flattened so that waitEvent tests one
        // event at a time.
        if (message.value("method", Json()) == Json("message")) {
            const Json args = message["arguments"];
            if (args.is_array()) {
                for (const Json &e : args)
                    _events << e;
            } else {
                _events << args;
            }
        }
    }
}

Json CoreHarness::waitEvent(const std::function<bool(const Json &)> &test, int timeoutMs) {
    Json found;
    (void)QTest::qWaitFor(
        [&] {
            // Starts from the oldest stored event, so one from before the call also matches. Call
            // clearEvents first when a fresh one is needed.
            for (const Json &e : _events) {
                if (test(e)) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QString CoreHarness::writeFile(const QString &relativePath, const QByteArray &content) {
    const QString path = home() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

QString CoreHarness::setup(const QString &yaml, const Json &selected) {
    // The file must be in place before the request that makes the core load it.
    writeFile(QStringLiteral("config.yaml"), yaml.toUtf8());
    // Default test URL on a closed loopback port: health checks never leave the machine.
    const Json answer = call(QStringLiteral("setupConfig"), {{"selected-map", selected}, {"test-url", "http://127.0.0.1:1/"}});
    if (!answer.is_object())
        return QStringLiteral("<no answer>");
    return jsonText(answer.value("result", Json()), QStringLiteral("<not a text>"));
}

bool CoreHarness::waitForExit(int timeoutMs) {
    return QTest::qWaitFor([this] { return _process.state() == QProcess::NotRunning; }, timeoutMs);
}

void CoreHarness::closeLink() {
    // abort drops unsent data and disconnects at once. Closing the server as well prevents the
    // core from connecting again.
    if (_peer)
        _peer->abort();
    _server.close();
}
