/*
 * Times how long a test URL takes to answer a HEAD request sent through a chain of hops. start()
 * arms one timer for the whole test and sets a Dialer going; once that connects, the probe takes
 * over its socket, sendRequest() writes the request and handleAnswer() judges the reply. A unified
 * test goes through those two methods twice, and _firstDelay tells the rounds apart: 0 in the
 * first, the first figure in the second. Each outcome ends in done(), which reports once and then
 * schedules the probe's deletion, so a probe must be created with new.
 */
#include "delay_probe.h"

DelayProbe::DelayProbe(std::vector<ProxyDef> hops, QUrl url, int timeoutMs, DialOptions options, QString expectedStatus,
                       QString userAgent, bool unified, QObject *parent)
    : QObject(parent), _hops(std::move(hops)), _url(std::move(url)), _timeoutMs(timeoutMs), _options(std::move(options)),
      _expected(std::move(expectedStatus)), _userAgent(std::move(userAgent)), _unified(unified) {
    _timeout.setSingleShot(true);
    connect(&_timeout, &QTimer::timeout, this, [this] { done(-1, QStringLiteral("timed out after %1 ms").arg(_timeoutMs)); });
}

bool DelayProbe::statusExpected(const QString &expected, int status) {
    if (expected.trimmed().isEmpty() || expected.trimmed() == QLatin1String("*"))
        return true;
    for (const QString &part : expected.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int dash = part.indexOf(QLatin1Char('-'));
        // With "200/300-399" and status 302, the part "200" does not match but the range does, as
        // 300 <= 302 <= 399. A part that is not a number reads as 0.
        if (dash > 0) {
            if (status >= part.left(dash).trimmed().toInt() && status <= part.mid(dash + 1).trimmed().toInt())
                return true;
        } else if (part.trimmed().toInt() == status) {
            return true;
        }
    }
    return false;
}

void DelayProbe::start() {
    _clock.start();
    _timeout.start(_timeoutMs);
    const QString scheme = _url.scheme().toLower();
    if (_url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return done(-1, QStringLiteral("test URL must be an http or https address"));
    const bool tls = scheme == QLatin1String("https");
    _options.tlsToTarget = tls;
    _options.timeoutMs = _timeoutMs;
    _dialer = new Dialer(_hops, _url.host(), quint16(_url.port(tls ? 443 : 80)), {}, _options, this);
    connect(_dialer, &Dialer::failed, this, [this](const QString &reason) { done(-1, reason); });
    connect(_dialer, &Dialer::connected, this, [this] {
        _socket = _dialer->takeSocket();
        _socket->setParent(this);
        connect(_socket, &QTcpSocket::readyRead, this, &DelayProbe::handleAnswer);
        connect(_socket, &QTcpSocket::disconnected, this, [this] {
            if (_firstDelay > 0)
                done(_firstDelay, {});
            else
                done(-1, QStringLiteral("closed without an answer"));
        });
        sendRequest();
    });
    _dialer->start();
}

void DelayProbe::sendRequest() {
    QByteArray path = _url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (_url.hasQuery())
        path += '?' + _url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray request = "HEAD " + path + " HTTP/1.1\r\nHost: " + _url.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    if (!_userAgent.isEmpty())
        request += "User-Agent: " + _userAgent.toUtf8() + "\r\n";
    // The last request asks the server to close; the first of a unified test leaves the connection
    // open for the second.
    const bool last = !_unified || _firstDelay > 0;
    request += last ? "Connection: close\r\n\r\n" : "\r\n";
    _socket->write(request);
}

void DelayProbe::handleAnswer() {
    // The first request of a unified test is read up to the end of its head; others up to the status line.
    const bool waitHead = _unified && _firstDelay == 0;
    // Peeking leaves a partial answer in the socket, so the next readyRead looks at it again from
    // its start.
    const QByteArray peek = _socket->peek(16 * 1024);
    const qsizetype eol = peek.indexOf(waitHead ? "\r\n\r\n" : "\r\n");
    if (eol < 0) {
        if (peek.size() >= 16 * 1024)
            done(-1, QStringLiteral("invalid answer"));
        return;
    }
    const QList<QByteArray> status = peek.left(peek.indexOf("\r\n")).split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/"))
        return done(-1, QStringLiteral("invalid answer"));
    const int code = status[1].toInt();
    if (!statusExpected(_expected, code))
        return done(-1, QStringLiteral("unexpected status %1").arg(code));
    // At least 1, because a _firstDelay of 0 means that no answer has come yet.
    const int elapsed = int(qMax<qint64>(1, _clock.elapsed()));
    if (!waitHead)
        return done(elapsed, {});
    _firstDelay = elapsed;
    // Removes the first head with its blank line, so that the next peek starts at the second
    // status line; an answer to HEAD carries no body.
    _socket->read(eol + 4);
    _clock.restart();
    sendRequest();
}

void DelayProbe::done(int delay, QString error) {
    if (_finished)
        return;
    _finished = true;
    _timeout.stop();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    Q_EMIT finished(delay, error);
    deleteLater();
}
