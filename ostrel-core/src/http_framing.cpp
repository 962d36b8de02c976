/*
 * Finds the end of one HTTP/1.x message in a stream that arrives in arbitrary pieces, and copies
 * through what belongs to it. An instance begins either with a request body whose delimiting is
 * already known or with an answer's status line. feed() copies body bytes in bulk and collects the
 * line-shaped parts in _line, which lineDone() judges according to _state. headDone() rewrites a
 * complete answer head, asks bodyOf() how the body is delimited, and startBody() sets the state to
 * go on with. Done and Failed are final states.
 */
#include "http_framing.h"

#include <QByteArrayView>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Stricter than a number conversion: an empty text or a sign, as in "+5", does not pass.
bool isDigits(const QByteArray &text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes one LF and then at most one CR, so a second CR stays in the text and can still be
// noticed by hasControl().
QByteArray withoutEnding(const QByteArray &line) {
    qsizetype n = line.size();
    if (n > 0 && line.at(n - 1) == '\n')
        --n;
    if (n > 0 && line.at(n - 1) == '\r')
        --n;
    return line.left(n);
}

// Hop-by-hop headers of the server's connection: the client's connection is the core's own.
bool connectionHeader(const QByteArray &name) {
    // The comparison is exact, so the caller passes the name in lower case.
    return name == "connection" || name == "keep-alive" || name == "proxy-connection";
}

} // namespace

// strchr() also finds the terminating NUL of its list, so a NUL byte has to be excluded first.
bool HttpFraming::tokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool HttpFraming::isToken(const QByteArray &text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), tokenChar);
}

bool HttpFraming::hasControl(const QByteArray &text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return (uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f; });
}

bool HttpFraming::fieldLine(const QByteArray &line) {
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && isToken(line.left(colon)) && !hasControl(line);
}

bool HttpFraming::bodyOf(const QList<QByteArray> &headers, bool request, Body &body, qint64 &length, QString &error) {
    // Repeated Transfer-Encoding lines are joined in order: "gzip" and then "chunked" become
    // "gzip,chunked", whose last coding decides.
    QByteArray codings;
    QList<QByteArray> lengths;
    for (const QByteArray &line : headers) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            codings += (codings.isEmpty() ? "" : ",") + value.toLower();
        } else if (name == "content-length") {
            // "5, 5" on one line is treated like two Content-Length lines of 5: each value goes
            // into the list and must match the first.
            for (const QByteArray &part : value.split(','))
                lengths << part.trimmed();
        }
    }
    length = 0;
    if (!codings.isEmpty()) {
        const bool chunked = codings.split(',').last().trimmed() == "chunked";
        // A request needs chunked as its last coding and no Content-Length beside it, since two
        // recipients could otherwise see different ends. In an answer the coding outweighs any
        // length, and without a final chunked the body runs until the close.
        if (request && (!chunked || !lengths.isEmpty())) {
            error = QStringLiteral("request body length cannot be determined");
            return false;
        }
        body = chunked ? Body::Chunked : Body::UntilClose;
        return true;
    }
    if (lengths.isEmpty()) {
        body = request ? Body::None : Body::UntilClose;
        return true;
    }
    for (const QByteArray &l : lengths) {
        // Eighteen digits fit a qint64, so the conversion below cannot overflow. Values are
        // compared as text, so "5" and "05" count as conflicting.
        if (!isDigits(l) || l.size() > 18 || l != lengths.first()) {
            error = QStringLiteral("malformed Content-Length");
            return false;
        }
    }
    body = Body::Length;
    length = lengths.first().toLongLong();
    return true;
}

HttpFraming HttpFraming::requestBody(Body body, qint64 length) {
    HttpFraming framing;
    // Turns on the stricter checks of chunk lines and trailers in lineDone().
    framing._request = true;
    framing.startBody(body, length);
    return framing;
}

HttpFraming HttpFraming::response(bool toHeadRequest) {
    HttpFraming framing;
    framing._state = State::Head;
    framing._toHeadRequest = toHeadRequest;
    return framing;
}

void HttpFraming::startBody(Body body, qint64 length) {
    _left = length;
    switch (body) {
    case Body::None: _state = State::Done; break;
    // An empty body is done at once; the Length state is left only when bytes arrive, which may
    // never happen here.
    case Body::Length: _state = length > 0 ? State::Length : State::Done; break;
    case Body::Chunked: _state = State::ChunkSize; break;
    case Body::UntilClose: _state = State::UntilClose; break;
    }
}

// Returns false so that callers can fail and leave in one statement.
bool HttpFraming::fail(const QString &error) {
    _state = State::Failed;
    _error = error;
    return false;
}

// Each pass consumes bytes, moves the state on or returns. Pieces may be cut anywhere, because
// _line, _left and _state keep the position between calls.
bool HttpFraming::feed(const char *data, qsizetype size, QByteArray &out) {
    qsizetype at = 0;
    while (at < size) {
        switch (_state) {
        // Whatever follows the end of the message is dropped without an error.
        case State::Done: return true;
        case State::Failed: return false;
        case State::UntilClose:
            out.append(data + at, size - at);
            return true;
        case State::Length:
        case State::ChunkData: {
            // With 10 bytes left and 4 at hand, 4 are copied and 6 stay for the next call. The
            // smaller value is found in 64 bits, as the body may be larger than a qsizetype can
            // hold.
            const qsizetype n = qsizetype(std::min<qint64>(_left, size - at));
            out.append(data + at, n);
            at += n;
            _left -= n;
            if (_left == 0)
                _state = _state == State::Length ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::Head:
        case State::ChunkSize:
        case State::ChunkDataEnd:
        case State::Trailers: {
            // Searching the new bytes is enough: what _line already holds had no LF.
            const qsizetype lf = QByteArrayView(data + at, size - at).indexOf('\n');
            const qsizetype end = lf < 0 ? size : at + lf + 1;
            _line.append(data + at, end - at);
            at = end;
            // Checked before the line is complete, so a peer that never sends an LF still meets
            // the limit. For a head the lines already stored count too; for chunk framing each
            // line counts alone.
            if (_state == State::Head ? _headSize + _line.size() > kMaxHead : _line.size() > kMaxLine)
                return fail(_state == State::Head ? QStringLiteral("answer head too large") : QStringLiteral("chunk line too long"));
            if (lf < 0)
                return true;
            if (!lineDone(out))
                return false;
            break;
        }
        }
    }
    return _state != State::Failed;
}

bool HttpFraming::lineDone(QByteArray &out) {
    // _line is emptied before the line is judged, so the next one starts afresh whatever the
    // outcome.
    const QByteArray line = std::exchange(_line, QByteArray());
    const QByteArray text = withoutEnding(line);
    switch (_state) {
    case State::Head:
        if (!text.isEmpty()) {
            _head << text;
            _headSize += line.size();
            return true;
        }
        // Blank lines before an answer's status line are passed over.
        return _head.isEmpty() ? true : headDone(out);
    case State::ChunkSize: {
        const qsizetype semicolon = text.indexOf(';');
        QByteArray digits = semicolon < 0 ? text : text.left(semicolon);
        // A request's size starts the line and is followed by no more than blanks before its
        // extensions; its line, extensions included, holds no control character.
        if (_request) {
            if (hasControl(text))
                return fail(QStringLiteral("control character in a chunk line"));
            // "1a ;x" gives "1a" here, while a leading blank stays and fails the hex check below.
            while (digits.endsWith(' ') || digits.endsWith('\t'))
                digits.chop(1);
        } else {
            digits = digits.trimmed();
        }
        // Fifteen hex digits stay below 2^60 and fit a qint64. Checking each character also keeps
        // out signs and a "0x" prefix.
        bool ok = digits.size() <= 15 && !digits.isEmpty() &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(uchar(c)); });
        const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
        if (!ok)
            return fail(QStringLiteral("malformed chunk size"));
        // The line passes with its extensions and its own ending, so the receiver sees the chunk
        // framing unchanged.
        out += line;
        _left = size;
        // A size of zero marks the last chunk, after which come optional trailers and a blank
        // line, not data.
        _state = size == 0 ? State::Trailers : State::ChunkData;
        return true;
    }
    case State::ChunkDataEnd:
        // Chunk data must be followed directly by a line end; anything else means the stated size
        // was wrong.
        if (!text.isEmpty())
            return fail(QStringLiteral("malformed chunk end"));
        out += line;
        _state = State::ChunkSize;
        return true;
    case State::Trailers:
        if (text.isEmpty())
            _state = State::Done;
        else if (_request && !fieldLine(text))
            return fail(QStringLiteral("malformed trailer"));
        out += line;
        return true;
    default: return true;
    }
}

bool HttpFraming::headDone(QByteArray &out) {
    // lineDone() calls this with at least one line stored, so first() is valid. Taking the list
    // out leaves _head empty for the head that follows an interim answer.
    const QList<QByteArray> head = std::exchange(_head, {});
    _headSize = 0;
    const QList<QByteArray> status = head.first().split(' ');
    bool numeric = false;
    // "HTTP/1.1 200 OK" gives "200" as the second part. The reason phrase may be missing or hold
    // spaces, as nothing after the code is looked at.
    const int code = status.size() >= 2 && status[1].size() == 3 ? status[1].toInt(&numeric) : 0;
    if (!head.first().startsWith("HTTP/1.") || !numeric || code < 100)
        return fail(QStringLiteral("not an HTTP/1 answer"));
    // Interim answers (100 Continue) pass as they are; the final answer follows.
    if (code < 200 && code != 101) {
        // The state stays Head, so the next line is read as the start of another answer. 101 is
        // left out because no further head follows it.
        for (const QByteArray &l : head)
            out += l + "\r\n";
        out += "\r\n";
        return true;
    }
    out += head.first() + "\r\n";
    for (qsizetype i = 1; i < head.size(); ++i) {
        // A line without a name passes only when it starts with a blank, as the continuation of
        // the line before.
        const qsizetype colon = head[i].indexOf(':');
        if (colon <= 0 && !head[i].startsWith(' ') && !head[i].startsWith('\t'))
            return fail(QStringLiteral("malformed answer header"));
        if (colon > 0 && connectionHeader(head[i].left(colon).trimmed().toLower()))
            continue;
        out += head[i] + "\r\n";
    }
    // Replaces the connection headers dropped above, whatever the server said about keeping its
    // connection.
    out += "Connection: close\r\nProxy-Connection: close\r\n\r\n";
    Body body = Body::UntilClose;
    qint64 length = 0;
    QString error;
    // A switch of protocols (never asked for: the request's Connection header does not pass) leaves
    // the rest to the server's close.
    if (code == 101)
        body = Body::UntilClose;
    else if (_toHeadRequest || code == 204 || code == 304)
        body = Body::None;
    else if (!bodyOf(head.mid(1), false, body, length, error))
        return fail(error);
    // Body bytes that came in the same piece as the head are handled by the next pass of the loop
    // in feed().
    startBody(body, length);
    return true;
}
