#pragma once

#include <QString>
#include <QStringList>

// Network namespaces of a test's own, made with `ip netns` and removed (with their links, and the
// /etc/netns entries they were given) when this goes. enter() moves the calling thread into one:
// sockets it opens then, and processes it starts, live there. The thread returns home at the end.
class TestNetns {
public:
    TestNetns();
    ~TestNetns();
    TestNetns(const TestNetns &) = delete;
    TestNetns &operator=(const TestNetns &) = delete;

    // Why this machine cannot give a test namespaces (not root, no `ip`); empty when it can.
    static QString missing();
    static bool ip(const QStringList &args, QByteArray *output = nullptr);

    // A new namespace with its loopback up; its name, empty on failure.
    QString add(const QString &tag);
    // A veth pair between two namespaces, each end with its address ("10.0.0.1/24"), both up;
    // aEnd receives the name of a's end.
    bool link(const QString &a, const QString &aAddress, const QString &b, const QString &bAddress, QString *aEnd = nullptr);
    // Runs a program inside the namespace (by `ip netns exec`), with input on its stdin.
    static bool run(const QString &name, const QStringList &command, const QByteArray &input = {});
    // Gives `ip netns exec` in the namespace this resolv.conf.
    bool setResolvConf(const QString &name, const QByteArray &content);
    bool enter(const QString &name);
    bool leave();
    static QString path(const QString &name) { return QStringLiteral("/var/run/netns/") + name; }

private:
    QStringList _names;
    int _home = -1;
    int _links = 0;
};
