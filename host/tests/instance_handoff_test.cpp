// The host's hand-off of later starts and its private folder, in-process; the application
// library's own rule for that folder is linked in to show that both find the same one.
#include "common/app_path.h"
#include "instance_handoff.h"
#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sets an environment variable (unset for a null value) while it lives.
class EnvironmentGuard {
public:
    EnvironmentGuard(const char *name, const QByteArray &value) : _name(name), _saved(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentGuard() {
        if (_saved.isNull())
            qunsetenv(_name);
        else
            qputenv(_name, _saved);
    }

private:
    const char *_name;
    QByteArray _saved;
};

// A later start on a thread of its own, as another process would be: it blocks while it waits
// for the answers, which this thread's event loop gives meanwhile.
InstanceHandoff::Claim claimFromElsewhere(const QString &path, const QStringList &links = {}) {
    std::optional<InstanceHandoff::Claim> claim;
    std::thread later([&] {
        InstanceHandoff handoff(path);
        handoff.setAnswerTimeout(2s);
        claim = handoff.claim(links, 100ms);
    });
    while (!QTest::qWaitFor([&] { return claim.has_value(); }, 20)) {
    }
    later.join();
    return *claim;
}

} // namespace

class InstanceHandoffTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void privateFolderAgreesWithTheApplication_data() {
        QTest::addColumn<QString>("runtime"); // "-" unset; else a folder made with `mode` under a fresh one
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected"); // relative to that fresh folder
        const QString uid = QString::number(::getuid());
        QTest::newRow("runtime folder") << "run" << 0700 << "run/Ostrel";
        QTest::newRow("no runtime folder") << "-" << 0 << "tmp/Ostrel-" + uid;
        QTest::newRow("runtime folder open to others") << "run" << 0711 << "tmp/Ostrel-" + uid;
    }
    void privateFolderAgreesWithTheApplication() {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("tmp"));
        QByteArray runtimeValue;
        if (runtime != "-") {
            QVERIFY(QDir(root.path()).mkpath(runtime));
            runtimeValue = QFile::encodeName(root.filePath(runtime));
            QVERIFY(::chmod(runtimeValue.constData(), mode) == 0);
        }
        EnvironmentGuard xdg("XDG_RUNTIME_DIR", runtimeValue);
        EnvironmentGuard tmp("TMPDIR", QFile::encodeName(root.filePath("tmp")));

        QString error;
        const QString host = privateFolderPath(&error);
        QCOMPARE(host, root.filePath(expected));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(host).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(AppPath(DirectoryQueries::platform()).privateDirPath(), host);
        QCOMPARE(InstanceHandoff::defaultSocketPath(), host + "/com.tandrel.dravo.kyv.instance");

        // Taken by something that is not a folder of ours: no folder, and the host says why.
        QDir(host).removeRecursively();
        QVERIFY(QFile::link(root.path(), host));
        QCOMPARE(privateFolderPath(&error), QString());
        QCOMPARE(error, "private folder " + host + " is not a directory owned by this user");
    }

    void oneHostAnswersAndLaterStartsReachIt() {
        QTemporaryDir root;
        const QString path = root.filePath("instance");
        // A socket file left by a host that is gone: nobody answers on it.
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            std::memcpy(address.sun_path, name.constData(), name.size() + 1);
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
        }
        InstanceHandoff first(path);
        QSignalSpy activations(&first, &InstanceHandoff::activateRequested);
        QCOMPARE(first.claim(), InstanceHandoff::Claim::running);

        // Without anything to hand links to yet, a start with a link is refused; activations pass.
        QCOMPARE(claimFromElsewhere(path, {"kyv://a"}), InstanceHandoff::Claim::failed);
        QCOMPARE(activations.size(), 1);
        QStringList taken;
        first.setLinkAcceptor([&taken](const QString &link, std::function<void(const QString &)> answer) {
            taken << link;
            answer({});
        });
        for (int start = 2; start <= 3; ++start) {
            QCOMPARE(claimFromElsewhere(path, {"kyv://b", "kyv://c"}), InstanceHandoff::Claim::handedOff);
            QCOMPARE(activations.size(), start);
        }
        QCOMPARE(taken, (QStringList{"kyv://b", "kyv://c", "kyv://b", "kyv://c"}));
    }

    // A host that holds the lock but has not answered yet is waited for, never displaced.
    void lockHolderIsWaitedForAndNeverDisplaced() {
        QTemporaryDir root;
        const QString path = root.filePath("instance");
        const int holder = ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0);
        QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);

        InstanceHandoff late(path);
        QCOMPARE(late.claim({}, 100ms), InstanceHandoff::Claim::failed);
        QVERIFY(!QFile::exists(path)); // it did not set up a socket of its own

        // The holder goes away: the next start takes its place.
        ::close(holder);
        InstanceHandoff next(path);
        QCOMPARE(next.claim({}, 100ms), InstanceHandoff::Claim::running);
        QVERIFY(QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(InstanceHandoffTest)
#include "instance_handoff_test.moc"
