#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Where one HTTP/1.x message ends in a byte stream. A plain-HTTP proxy connection carries one
// request and the answer to it, nothing after them: a second request on the same connection is
// never relayed to the first request's server, and the answer tells the client that the
// connection closes after it, so the client sends its next request on a new connection, where
// it is read, authenticated and routed on its own.
class HttpFraming {
public:
    enum class Body { None, Length, Chunked, UntilClose };

    // How the body after a head is delimited, from the head's header lines ("Name: value"). A
    // request without a length has no body, an answer without one lasts until the server closes.
    // False when the length cannot be told for sure (conflicting or malformed lengths, a request
    // coding other than chunked), with the reason in error.
    static bool bodyOf(const QList<QByteArray> &headers, bool request, Body &body, qint64 &length, QString &error);

    // The checks every line of a request's head, and of its chunked body's framing, passes: a
    // NUL or a bare CR is read as an end of line or of text by some servers and not by others,
    // and "Content-Length : 5" or a folded line is not a field of the name it seems to give, so
    // such lines are never passed on.
    static bool tokenChar(char c);
    static bool isToken(const QByteArray &text);
    // Control characters other than the horizontal tab.
    static bool hasControl(const QByteArray &text);
    // A field line ("Name: value") whose name is a token and which holds no control character.
    static bool fieldLine(const QByteArray &line);

    // The body of a request whose head was read already.
    static HttpFraming requestBody(Body body, qint64 length);
    // An answer from its first byte. To a HEAD request it has no body, whatever its head says.
    static HttpFraming response(bool toHeadRequest);

    // Takes the next bytes of the stream: those that belong to the message are appended to out,
    // an answer's head rewritten to close the connection; bytes past the message's end are left
    // out. False once the message is malformed (error() says how).
    bool feed(const char *data, qsizetype size, QByteArray &out);
    bool feed(const QByteArray &data, QByteArray &out) { return feed(data.constData(), data.size(), out); }
    bool done() const { return _state == State::Done; }
    bool failed() const { return _state == State::Failed; }
    const QString &error() const { return _error; }

    static constexpr int kMaxHead = 64 * 1024;
    static constexpr int kMaxLine = 4096;

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Done, Failed };

    HttpFraming() = default;
    void startBody(Body body, qint64 length);
    bool lineDone(QByteArray &out);
    bool headDone(QByteArray &out);
    bool fail(const QString &error);

    State _state = State::Done;
    bool _toHeadRequest = false;
    bool _request = false;          // a request's body, whose framing lines are checked as its head
    QByteArray _line;               // the line being read, with its ending
    QList<QByteArray> _head;        // an answer's lines so far, without their endings
    qsizetype _headSize = 0;
    qint64 _left = 0;               // of the body or the chunk being read
    QString _error;
};
