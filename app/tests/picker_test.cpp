/*
 * Tests the picker, the local address lookup and the pause logic of Render with fakes in place of
 * dialogs, network interfaces, frames and time. The picker gets its paths from FakeFileDialogs and
 * then works on real files in temporary folders, so decoding, refusing, writing and removing are
 * all exercised on disk. The picker, the interface lister and the clock are set for the whole
 * process; whatever a test installs there has to be taken out again before the object behind it is
 * gone.
 */
#include "console_capture.h"
#include "task_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/network_interface_ext.h"
#include "profile_and_network/picker.h"
#include "l10n/app_localization_delegate.h"
#include "l10n/app_localizations.h"
#include "models/profile.h"
#include "ui/kit/render.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

using namespace std::chrono_literals;

namespace {

// A QR code of the text as a PNG file.
QString writeQrPicture(const QString &dir, const QString &text) {
    // The margin leaves the light border that a reader needs to find the code. The image takes its
    // size from the matrix instead of repeating the 200 pixels asked for.
    const ZXing::BitMatrix matrix =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text.toStdString(), 200, 200);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const QString path = dir + QStringLiteral("/qr.png");
    image.save(path);
    return path;
}

// Both open dialogs give the same prepared path, and an empty optional stands for a cancelled
// dialog. saveFile() only records what it was offered and writes nothing, so bytes found at the
// target were written by the picker.
struct FakeFileDialogs : FileDialogs {
    std::optional<QString> picked;
    std::optional<QUrl> saveTo;
    QList<std::pair<QString, QByteArray>> offered; // file name, bytes
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return picked; }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return picked; }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString fileName, QByteArray bytes) override {
        offered.append({fileName, bytes});
        co_return saveTo;
    }
};

struct FakeFrames : FrameDispatcher {
    // One list for all three calls, so that their order can be compared and not just their number.
    QStringList calls;
    void stopFrames() override { calls << QStringLiteral("stop"); }
    void startFrames() override { calls << QStringLiteral("start"); }
    void requestFrame() override { calls << QStringLiteral("frame"); }
};

// An address such as fe80::1%en0 keeps its scope inside QHostAddress, so removing it is left to
// the code under test.
NetInterface netInterface(const QString &name, const QStringList &addresses) {
    NetInterface out{.name = name, .addresses = {}};
    for (const QString &a : addresses)
        out.addresses << QHostAddress(a);
    return out;
}

} // namespace

class PickerTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _temp;
    // Files here lie outside both folders given to the directory queries, which makes them the
    // user's own files and not the client's.
    QTemporaryDir _outside;
    FakeFileDialogs _dialogs;

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.path();
        const QString temporary = _temp.path();
        // The lambdas hold copies of the paths. The queries must be set before a test asks
        // appPath() for a temporary file.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}, {}});
        // Error texts are compared in English below, so the language must not depend on the
        // machine.
        loadStartupLocale(QStringLiteral("en"));
        picker().setDialogs(&_dialogs);
    }
    void cleanupTestCase() {
        // The dialogs are a member of this object while picker() lives on, so the pointer is
        // withdrawn here.
        picker().setDialogs(nullptr);
        setNetworkInterfaceLister({});
    }

    void localAddress_data() {
        QTest::addColumn<QList<NetInterface>>("interfaces");
        QTest::addColumn<QString>("address");
        // en0 is chosen although it comes second and has only an IPv6 address, and the result has
        // lost its %en0 suffix.
        QTest::newRow("wifi name wins over IPv4")
            << QList<NetInterface>{netInterface(QStringLiteral("en1"), {QStringLiteral("192.168.1.5")}),
                                   netInterface(QStringLiteral("en0"), {QStringLiteral("fe80::1%en0")})}
            << QStringLiteral("fe80::1");
        QTest::newRow("IPv4 interface first, IPv4 address first")
            << QList<NetInterface>{netInterface(QStringLiteral("tap0"), {QStringLiteral("2001:db8::2")}),
                                   netInterface(QStringLiteral("enp3s0"),
                                                {QStringLiteral("2001:db8::1"), QStringLiteral("10.0.0.7")})}
            << QStringLiteral("10.0.0.7");
        QTest::newRow("interfaces without addresses are skipped")
            << QList<NetInterface>{netInterface(QStringLiteral("wlan0"), {}),
                                   netInterface(QStringLiteral("enp3s0"), {QStringLiteral("10.0.0.8")})}
            << QStringLiteral("10.0.0.8");
        QTest::newRow("none") << QList<NetInterface>{} << QString();
    }
    void localAddress() {
        QFETCH(QList<NetInterface>, interfaces);
        QFETCH(QString, address);
        // The list is captured by copy because the lister stays installed after this row has
        // returned. The assertion checks that the address lookup never asks for loopback
        // interfaces.
        setNetworkInterfaceLister([interfaces](bool includeLoopback, QString) -> QCoro::Task<QList<NetInterface>> {
            Q_ASSERT(!includeLoopback);
            co_return interfaces;
        });
        QCOMPARE(runTask(getLocalIpAddress()), address);
    }

    void platformListingLeavesOutLoopbackAndTheTunDevice() {
        // An empty lister brings back the platform's own listing, replacing the one left by
        // localAddress().
        setNetworkInterfaceLister({});
        const auto all = runTask(listNetworkInterfaces(true));
        QVERIFY(std::any_of(all.begin(), all.end(), [](const NetInterface &i) { return i.name == u"lo"; }));
        const auto named = runTask(listNetworkInterfaces(false, QStringLiteral("lo")));
        QVERIFY(std::none_of(named.begin(), named.end(), [](const NetInterface &i) { return i.name == u"lo"; }));
        const QString address = runTask(getLocalIpAddress());
        // The real address depends on the host, so only a loopback address and a scope suffix are
        // ruled out.
        QVERIFY(address != u"127.0.0.1" && !address.contains(QLatin1Char('%')));
    }

    void qrPictureGivesItsLink() {
        QTemporaryDir dir;
        _dialogs.picked = writeQrPicture(dir.path(), QStringLiteral("https://sub.example.com/link?token=abc"));
        QCOMPARE(runTask(picker().pickerConfigQRCode()), QStringLiteral("https://sub.example.com/link?token=abc"));

        // A cancelled dialog yields no value and no error.
        _dialogs.picked.reset();
        QCOMPARE(runTask(picker().pickerConfigQRCode()), std::nullopt);
    }

    void unusablePicturesFailWithTheLocalisedText_data() {
        QTest::addColumn<QString>("content"); // empty: a picture without any code
        QTest::newRow("plain text") << QStringLiteral("hello there");
        // The code decodes well here; it is the missing scheme that makes the text unusable as a
        // link.
        QTest::newRow("no scheme") << QStringLiteral("sub.example.com/link");
        QTest::newRow("no code") << QString();
    }
    void unusablePicturesFailWithTheLocalisedText() {
        QFETCH(QString, content);
        QTemporaryDir dir;
        if (content.isEmpty()) {
            QImage blank(100, 100, QImage::Format_Grayscale8);
            blank.fill(Qt::white);
            blank.save(dir.path() + QStringLiteral("/blank.png"));
            _dialogs.picked = dir.path() + QStringLiteral("/blank.png");
        } else {
            _dialogs.picked = writeQrPicture(dir.path(), content);
        }
        try {
            runTask(picker().pickerConfigQRCode());
            // Reached only when nothing was thrown. QFAIL leaves the function, so the handler
            // below sees just the picker's own error.
            QFAIL("the picture should be refused");
        } catch (const MessageException &error) {
            QCOMPARE(error.message(), QStringLiteral("Please upload a valid QR code"));
        }
    }

    // Only regular files within the profile size limit are read; nothing waits for a FIFO.
    void pickedFilesMustBeRegularAndSmallEnough() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo.yaml"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString large = dir.filePath(QStringLiteral("large.yaml"));
        // Opening for writing creates the file, and the temporary QFile closes it at once; the
        // resize then puts it one byte over the limit, the smallest size that must be refused.
        QVERIFY(QFile(large).open(QIODevice::WriteOnly));
        QVERIFY(QFile::resize(large, profileSizeLimit + 1)); // sparse: no disk used
        const QString device = dir.filePath(QStringLiteral("device.yaml"));
        // The link has an ordinary name but leads to a character device, so the check must follow
        // links.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), device));
        const QString fine = dir.filePath(QStringLiteral("fine.yaml"));
        QFile fineFile(fine);
        QVERIFY(fineFile.open(QIODevice::WriteOnly));
        fineFile.write("proxies: []\n");
        // Closed so that the bytes are on disk before the picker reads the file.
        fineFile.close();

        // A reader blocked on the FIFO would get a line from here; a sound picker never waits there.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // The picker may let go of the FIFO between this open and the write: the write then
            // fails with EPIPE instead of ending the test with SIGPIPE.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            // The signal mask belongs to the thread, so SIGPIPE stays as it was for the rest of
            // the test.
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            while (!done) {
                // Without a reader, a non-blocking open of a FIFO for writing fails at once
                // instead of waiting. The loop therefore tries every 10 ms until a reader appears
                // or `done` is set, and after one line it closes the FIFO so that the reader also
                // gets its end of file.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    (void)!::write(fd, "proxies: []\n", 12);
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // The messages carry the last part of the picked path: the link's own name and not its
        // target, and for a directory the directory's name.
        const struct {
            QString path;
            QString message;
        } refused[] = {
            {fifo, QStringLiteral("\"fifo.yaml\" is not a regular file and cannot be read")},
            {device, QStringLiteral("\"device.yaml\" is not a regular file and cannot be read")},
            {dir.path(), QStringLiteral("\"%1\" is not a regular file and cannot be read").arg(QFileInfo(dir.path()).fileName())},
            {large, QStringLiteral("\"large.yaml\" is larger than 64MB, the most that is accepted")},
        };
        for (const auto &c : refused) {
            _dialogs.picked = c.path;
            try {
                // The failure must arrive through the task as a MessageException; any other
                // exception type would not be caught here.
                runTask(picker().pickerFile(profileSizeLimit), 5000);
                QFAIL(qPrintable(c.path + QStringLiteral(" should be refused")));
            } catch (const MessageException &error) {
                QCOMPARE(error.message(), c.message);
            }
        }
        // Must come before join(): if no reader ever opened the FIFO, the writer would otherwise
        // keep trying and the join would never return.
        done = true;
        writer.join();

        // Picked after the refusals, so it also shows that a failed pick leaves the picker usable.
        _dialogs.picked = fine;
        const std::optional<PickedFile> picked = runTask(picker().pickerFile(profileSizeLimit));
        QVERIFY(picked);
        QCOMPARE(picked->name, QStringLiteral("fine.yaml"));
        QCOMPARE(picked->bytes, QByteArray("proxies: []\n"));
    }

    // The open dialogs start in the user's downloads folder, or the user's home without one.
    void dialogsStartInDownloadsOrHome() {
        QTemporaryDir user;
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(user.path()));
        // The desktop's user-dirs.dirs file, which can move the downloads folder, is looked up
        // under this directory. Pointing it at a folder that does not exist keeps the developer's
        // own settings out of the result.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(user.filePath(QStringLiteral("config"))));
        // The folder is created only after this check, so the same call covers both cases.
        QCOMPARE(Picker::startFolder(), user.path());
        QVERIFY(QDir(user.path()).mkdir(QStringLiteral("Downloads")));
        QCOMPARE(Picker::startFolder(), user.filePath(QStringLiteral("Downloads")));
        // The environment belongs to the process, so later tests would otherwise see the temporary
        // home.
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", config);
    }

    // The bytes reach the chosen place; only a temporary file of the private folder is removed.
    void saveFileWithPathWritesAndRemovesOnlyTemporaryFiles() {
        const QString target = _outside.filePath(QStringLiteral("saved.log"));
        _dialogs.saveTo = QUrl::fromLocalFile(target);
        // The path comes from appPath() and so lies in the private folder; that location is what
        // permits its removal after saving.
        const QString temporary = appPath().tempFilePath();
        QFile file(temporary);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("log lines\n");
        file.close();

        QCOMPARE(runTask(picker().saveFileWithPath(QStringLiteral("app.log"), temporary)), QUrl::fromLocalFile(target));
        // The dialog is offered the name that the caller passed, not the name of the temporary
        // file.
        QCOMPARE(_dialogs.offered.last(), std::make_pair(QStringLiteral("app.log"), QByteArray("log lines\n")));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("log lines\n"));
        QVERIFY(!QFile::exists(temporary));

        // Cancelled, and a file that is not the client's own: nothing written, nothing removed.
        _dialogs.saveTo.reset();
        const QString own = _outside.filePath(QStringLiteral("profile.yaml"));
        QFile ownFile(own);
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        ownFile.write("proxies: []\n");
        ownFile.close();
        QCOMPARE(runTask(picker().saveFileWithPath(QStringLiteral("profile.yaml"), own)), std::nullopt);
        QVERIFY(QFile::exists(own));
    }

    void renderPausesFiveSecondsAfterHiding() {
        FakeClock clock;
        // The clock is a local of this test, so it has to be withdrawn on the last line before it
        // is destroyed.
        setAppClock(&clock);
        FakeFrames frames;
        Render render;
        render.setDispatcher(&frames);
        ConsoleCapture console;

        // Resuming at 4 s cancels the pause that was due at 5 s. As frames were never stopped,
        // resume() must not start them either, so no call is recorded even 10 s later.
        render.pause();
        clock.advance(4000ms);
        render.resume();
        clock.advance(10000ms);
        QVERIFY(!render.paused());
        QVERIFY(frames.calls.isEmpty());

        render.pause();
        clock.advance(2000ms);
        render.pause(); // dropped: the first pause is still pending
        // Five seconds after the first pause and three after the second. Had the second one
        // restarted the wait, the pause would come only at 7 s.
        clock.advance(3000ms);
        QVERIFY(render.paused());
        QCOMPARE(frames.calls, QStringList{QStringLiteral("stop")});
        render.resume();
        // Frames are started before one is requested, so that the screen is drawn again at once.
        QCOMPARE(frames.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start"), QStringLiteral("frame")}));
        QVERIFY(console.contains(QStringLiteral("pause")));
        QVERIFY(console.contains(QStringLiteral("resume")));

        // No pause() follows, yet rendering stops 5 s later: active() starts the same countdown.
        render.active();
        clock.advance(5000ms);
        QVERIFY(render.paused());
        // Leaves rendering running with no countdown open before the clock is taken away.
        render.resume();
        setAppClock(nullptr);
    }
};

// A QCoreApplication is enough even for the picture tests, as QImage needs no display.
QTEST_GUILESS_MAIN(PickerTest)
#include "picker_test.moc"
