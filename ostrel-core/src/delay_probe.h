#pragma once

#include "dialer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

// One delay test: the time from the start of the dial to the first line of the HTTP answer of the
// test URL, through the given hops; -1 on any failure or when the time-out runs out first.
// Unified: a second request on the same connection is timed instead, so the dial and handshakes
// are left out (the first figure stands when the server closes after one answer).
class DelayProbe : public QObject {
    Q_OBJECT

public:
    DelayProbe(std::vector<ProxyDef> hops, QUrl url, int timeoutMs, DialOptions options, QString expectedStatus,
               QString userAgent, bool unified = false, QObject *parent = nullptr);
    void start();

    // Reads "200", "200/204" or "200-299"; empty accepts every status.
    static bool statusExpected(const QString &expected, int status);

Q_SIGNALS:
    void finished(int delay, const QString &error);

private:
    void done(int delay, QString error);  // by value: often the text of the dialler it ends
    void sendRequest();
    void handleAnswer();

    std::vector<ProxyDef> _hops;
    QUrl _url;
    int _timeoutMs;
    DialOptions _options;
    QString _expected;
    QString _userAgent;
    bool _unified;
    int _firstDelay = 0;  // the answer to the first request, while the second is awaited
    Dialer *_dialer = nullptr;
    QTcpSocket *_socket = nullptr;
    QTimer _timeout;
    QElapsedTimer _clock;
    bool _finished = false;
};
