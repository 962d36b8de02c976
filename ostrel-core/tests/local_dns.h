#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUdpSocket>

#include <memory>

// DNS for the tests, written apart from the core's own codec so the two check each other: a
// small client (queries out, answers read) and upstream servers on 127.0.0.1 over plain UDP and
// TCP, TLS and HTTPS, with the test certificate of fixtures/dns (a CA and a server certificate
// for dns.test, doh.test, dot.test and 127.0.0.1, made once with the openssl tool).
namespace TestDns {

constexpr quint16 A = 1;
constexpr quint16 AAAA = 28;
constexpr quint16 MX = 15;

QString fixture(const QString &name);  // path of a file in fixtures/dns

QByteArray query(const QString &name, quint16 type, quint16 id = 0x1234, bool edns = false);

struct Reply {
    bool ok = false;  // an answer came and could be read
    quint16 id = 0;
    quint16 flags = 0;
    int rcode = -1;
    bool truncated = false;
    int questions = 0;
    int answerCount = 0;
    QList<QHostAddress> addresses;  // of the A and AAAA records
    QList<quint32> ttls;            // of every answer record
};
Reply read(const QByteArray &message);

// Sends and waits while the event loop runs; the empty array when nothing came back in time.
QByteArray udpExchange(quint16 port, const QByteArray &datagram, int timeoutMs = 3000);
QByteArray tcpExchange(quint16 port, const QByteArray &message, int timeoutMs = 3000);
// query + read, over UDP or TCP to 127.0.0.1:port.
Reply ask(quint16 port, const QString &name, quint16 type = A, bool tcp = false, int timeoutMs = 3000);

} // namespace TestDns

// An upstream DNS server on 127.0.0.1 answering from a table; unknown names get NXDOMAIN.
class LocalDnsServer : public QObject {
    Q_OBJECT

public:
    enum class Transport { Plain, Tls, Https };

    struct Answer {
        QList<QHostAddress> addresses;
        quint32 ttl = 300;
        int rcode = 0;
        bool truncateOverUdp = false;  // sets TC over UDP, answers in full over TCP
        int delayMs = 0;
        bool chunked = false;          // HTTPS: the answer comes in chunks
        bool soa = false;              // an SOA in the authority section (negative answers)
    };

    explicit LocalDnsServer(Transport transport = Transport::Plain);
    ~LocalDnsServer() override;
    quint16 port() const { return _port; }
    // Also "<scheme>://127.0.0.1:<port>..." as a nameserver entry.
    QString address() const;
    void setAnswer(const QString &name, Answer answer) { _answers.insert(name.toLower(), answer); }

    // "name/TYPE/transport" of every query in arrival order ("a.test/A/udp").
    QStringList asked;
    QStringList paths;  // HTTPS: "METHOD path" of every request
    int connections = 0;  // TCP, TLS and HTTPS connections accepted
    int count(const QString &name) const;
    // Closes every open connection (a server ending kept-alive connections).
    void dropConnections();

private:
    QByteArray respond(const QByteArray &query, bool udp);
    void serveStream(class QTcpSocket *socket);

    Transport _transport;
    quint16 _port = 0;
    QUdpSocket _udp;
    std::unique_ptr<QTcpServer> _tcp;
    QHash<QString, Answer> _answers;
};
