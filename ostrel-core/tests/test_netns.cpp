/*
 * Builds network namespaces and veth pairs by running the ip tool as a child process, and moves
 * the calling thread between them with setns(). The constructor keeps a descriptor of the
 * namespace it started in, which leave() uses to get back. add() comes first: link(), run() and
 * enter() take the names it returns, and the destructor deletes the namespaces it recorded.
 */
#include "test_netns.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString ipTool() { return QFile::exists(QStringLiteral("/usr/sbin/ip")) ? QStringLiteral("/usr/sbin/ip") : QStringLiteral("ip"); }

} // namespace

// thread-self rather than self: setns() moves one thread, and /proc/self would show the main
// thread's namespace.
TestNetns::TestNetns() { _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

TestNetns::~TestNetns() {
    // Home first, while _home is still open, so that the ip calls below do not start from a
    // namespace about to be deleted.
    leave();
    if (_home >= 0)
        ::close(_home);
    for (const QString &name : _names) {
        ip({"netns", "del", name});  // takes its links with it
        QDir(QStringLiteral("/etc/netns/") + name).removeRecursively();
    }
}

QString TestNetns::missing() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root to make network namespaces");
    if (!ip({"-V"}))
        return QStringLiteral("the ip tool (iproute2) is not installed");
    return {};
}

bool TestNetns::ip(const QStringList &args, QByteArray *output) {
    QProcess p;
    p.start(ipTool(), args);
    // A program that could not start ends up here too: waitForFinished() then returns false.
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAllStandardOutput();
    return ok;
}

QString TestNetns::add(const QString &tag) {
    const QString name = QStringLiteral("ostrel-%1-%2").arg(tag).arg(::getpid());
    if (!ip({"netns", "add", name}))
        return {};
    // Recorded before the loopback step, so that a namespace whose loopback fails is still
    // deleted.
    _names << name;
    if (!ip({"-n", name, "link", "set", "lo", "up"}))
        return {};
    return name;
}

bool TestNetns::link(const QString &a, const QString &aAddress, const QString &b, const QString &bAddress, QString *aName) {
    // Process id and counter keep the names apart: the first link of process 4321 is va43210 with
    // vb43210. Linux allows 15 characters.
    const QString tag = QStringLiteral("%1%2").arg(::getpid()).arg(_links++);
    const QString aEnd = QStringLiteral("va") + tag, bEnd = QStringLiteral("vb") + tag;
    if (aName)
        *aName = aEnd;
    return ip({"link", "add", aEnd, "netns", a, "type", "veth", "peer", "name", bEnd, "netns", b}) &&
           ip({"-n", a, "addr", "add", aAddress, "dev", aEnd}) && ip({"-n", b, "addr", "add", bAddress, "dev", bEnd}) &&
           ip({"-n", a, "link", "set", aEnd, "up"}) && ip({"-n", b, "link", "set", bEnd, "up"});
}

bool TestNetns::run(const QString &name, const QStringList &command, const QByteArray &input) {
    QProcess p;
    p.start(ipTool(), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name} + command);
    if (!p.waitForStarted(10000))
        return false;
    p.write(input);
    // Marks the end of input; a command that reads stdin to its end would otherwise keep waiting.
    p.closeWriteChannel();
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("%s: %s", qPrintable(command.join(QLatin1Char(' '))), p.readAllStandardError().constData());
    return ok;
}

bool TestNetns::setResolvConf(const QString &name, const QByteArray &content) {
    const QString dir = QStringLiteral("/etc/netns/") + name;
    QFile file(dir + QStringLiteral("/resolv.conf"));
    return QDir().mkpath(dir) && file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool TestNetns::enter(const QString &name) {
    const int fd = ::open(path(name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool TestNetns::leave() { return _home >= 0 && ::setns(_home, CLONE_NEWNET) == 0; }
