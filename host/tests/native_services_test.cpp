/*
 * Exercises the host's tray and Wi-Fi services through their channels, with the test standing in
 * for the application. Each service is a local object in its test, attached to the host end of a
 * shared messenger, so tray items and menus do not carry over between tests. Requests go out
 * through call(), which runs the event loop until the answers are in; messages the tray sends by
 * itself are gathered in _events. A small shell script takes the place of nmcli, which makes its
 * output, its exit code and the arguments it received controllable.
 */
#include "channel/channel_names.h"
#include "fake_program.h"
#include "generated_plugins.h"
#include "tray_service.h"
#include "wifi_ssid_service.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Makes a solid square PNG whose side is given in pixels, not points, so a 2.0 representation of
// an 18-point icon needs 36.
QString pngBase64(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

// Passing std::nullopt leaves the "size" key out altogether, so the icon's size in points has to
// be derived from pixels and scale.
ChannelMap iconMap(const ChannelValue::List &reps, std::optional<int> size = 18) {
    ChannelMap icon{{"isTemplate", false}, {"position", "leading"}, {"reps", reps}};
    if (size)
        icon.insert(QStringLiteral("size"), *size);
    return icon;
}

// The scale is pixels per point: 36 pixels at 2.0 cover 18 points.
ChannelMap rep(double scale, const QString &bytes) { return ChannelMap{{"scale", scale}, {"bytes", bytes}}; }

ChannelMap entry(const char *type, int id, const char *label, bool checked = false) {
    return ChannelMap{{"id", id}, {"type", type}, {"label", label}, {"enabled", true}, {"checked", checked}};
}

// Takes every free file descriptor (under a lowered limit) while it lives, so no process can be
// started: QProcess fails inside start() itself.
class DescriptorsExhausted {
public:
    // Only the soft limit is lowered, which the process may raise again later. The cap of 4096
    // keeps the loop below short where the limit is very high, and std::min leaves an already
    // lower limit alone.
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = std::min<rlim_t>(_saved.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Each dup() takes the lowest free descriptor, so when it fails there are no gaps left
        // below the limit either.
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
            _taken << fd;
        // Read straight after the failing dup(), before another call can overwrite errno.
        _error = errno;
    }
    // Gives the descriptors back and restores the saved limit, so code after the scope can open
    // files and start processes again.
    ~DescriptorsExhausted() {
        for (int fd : std::as_const(_taken))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    // Only EMFILE means that the limit was reached. Had dup() failed for another reason, such as a
    // closed stderr, descriptors might still be free and the test would prove nothing.
    bool ok() const { return !_taken.isEmpty() && _error == EMFILE; }

private:
    rlimit _saved{};
    QList<int> _taken;
    int _error = 0;
};

} // namespace

class NativeServicesTest : public QObject {
    Q_OBJECT

private:
    ChannelMessenger _messenger;
    QList<std::pair<QString, ChannelValue>> _events;

    // Sends the calls without waiting in between, then runs the event loop until all are answered,
    // for up to 15 seconds because some answers need a child process. The callbacks refer to
    // locals, so a time-out aborts instead of returning.
    QList<MethodResponse> call(const QString &channelName, const QList<std::pair<QString, ChannelValue>> &calls) {
        // In the order of the calls, whatever the order of the answers.
        QList<MethodResponse> responses(calls.size());
        int answered = 0;
        MethodChannel channel(_messenger.app(), channelName);
        // The index is captured by value because the loop has moved on by the time an answer
        // arrives. The list already has its full size, so each answer can be stored in its own
        // slot.
        for (int i = 0; i < calls.size(); ++i)
            channel.invokeMethod(calls[i].first, calls[i].second, [&, i](const MethodResponse &r) {
                responses[i] = r;
                ++answered;
            });
        if (!QTest::qWaitFor([&] { return answered == calls.size(); }, 15000))
            qFatal("%s did not answer", qPrintable(channelName));
        return responses;
    }
    // For a single tray call. A failed or unimplemented call turns into a marker string, so it
    // cannot be mistaken for the true or false that a test expects.
    ChannelValue tray(const QString &method, const ChannelValue &argument = {}) {
        const MethodResponse r = call(ChannelNames::tray, {{method, argument}}).first();
        return r.isSuccess() ? r.value() : ChannelValue(QStringLiteral("<not a success>"));
    }

private Q_SLOTS:
    // Runs before each test, so events left from the previous one are dropped before the handler
    // is set again.
    void init() {
        _events.clear();
        MethodChannel(_messenger.app(), ChannelNames::tray)
            .setMethodCallHandler([this](const MethodCall &c, const MethodResult &) { _events.append({c.method, c.arguments}); });
    }

    void registryKeepsItsOrder() {
        QObject owner;
        const RegisteredPlugins plugins = RegisterGeneratedPlugins(_messenger.host(), &owner, {});
        QStringList keys;
        for (const PluginRegistration &r : plugins.registrations)
            keys << r.key;
        // Count and positions are both fixed here, so adding, removing or moving a plugin in the
        // registry means changing these numbers. A missing key would give the index -1.
        QCOMPARE(keys.size(), 15);
        QCOMPARE(keys.indexOf("TrayPlugin"), 11);
        QCOMPARE(keys.indexOf("WifiSsidPlugin"), 13);
        QCOMPARE(keys.last(), QStringLiteral("WindowManagerPlugin"));
        QVERIFY(plugins.tray && plugins.wifiSsid);
    }

    void showBuildsOneRepresentationPerDensity() {
        TrayService service(_messenger.host());
        const ChannelValue::List reps{rep(1.0, pngBase64(18)), rep(2.0, pngBase64(36))};
        QCOMPARE(tray("show", ChannelMap{{"icon", iconMap(reps)}, {"toolTip", "Kyv Access"}}), ChannelValue(true));
        // The sizes are in pixels and in the order the representations were sent.
        QCOMPARE(service.imageSizes(), (QList<QSize>{{18, 18}, {36, 36}}));
        QCOMPARE(service.item()->toolTip(), QStringLiteral("Kyv Access"));
        // Both cover 18 x 18 points, also without "size"; characters outside base64 are skipped.
        QList<QSize> sizes;
        // If decoding stopped at the first foreign character, only the bytes from the first ten
        // characters would remain and no image could be built.
        const QString noisy = pngBase64(36).insert(10, QStringLiteral("*\n!"));
        const QIcon icon = TrayService::buildIcon(iconMap({rep(2.0, noisy)}, std::nullopt), &sizes);
        QCOMPARE(sizes, QList<QSize>{QSize(36, 36)});
        QCOMPARE(icon.availableSizes().size(), 1);
        // 36 pixels at a ratio of 2.0 measure 18 device-independent units, which shows that the
        // scale was applied to the pixmap.
        QCOMPARE(icon.pixmap(QSize(18, 18), 2.0).deviceIndependentSize(), QSizeF(18, 18));

        // Unusable representations only: false, and the earlier image stays.
        const ChannelValue::List bad{rep(1.0, QStringLiteral("bm90IGFuIGltYWdl")), ChannelMap{{"scale", 2.0}}};
        QCOMPARE(tray("show", ChannelMap{{"icon", iconMap(bad)}}), ChannelValue(false));
        // Still the two sizes from the first call: a failed show leaves the recorded sizes alone
        // as well as the icon.
        QCOMPARE(service.imageSizes().size(), 2);
        QVERIFY(!service.item()->icon().isNull());
        QCOMPARE(tray("show", ChannelValue(QStringLiteral("not a map"))), ChannelValue(false));
    }

    void titleShowsInTheToolTip() {
        TrayService service(_messenger.host());
        QCOMPARE(tray("setTitle", ChannelMap{{"title", "1KB/s"}}), ChannelValue(false)); // no item yet
        // No icon is sent, yet the item is created. The title goes below the tool tip on a line of
        // its own and keeps its line break.
        QCOMPARE(tray("show", ChannelMap{{"toolTip", "Kyv Access"}, {"title", "1KB/s\n2KB/s"}}), ChannelValue(true));
        QCOMPARE(service.item()->toolTip(), QStringLiteral("Kyv Access\n1KB/s\n2KB/s"));
        QCOMPARE(tray("setTitle", ChannelMap{{"title", 5}}), ChannelValue(true)); // not a string: cleared
        // The tool tip text is remembered apart from the title, so clearing one brings back the
        // other unchanged.
        QCOMPARE(service.item()->toolTip(), QStringLiteral("Kyv Access"));
    }

    void menuChoicesAndPressesReachTheApplication() {
        TrayService service(_messenger.host());
        // Four top-level entries, one of them a submenu with two checkboxes. One checkbox on each
        // level starts checked, so marks can be followed in both places.
        const ChannelValue::List menu{
            entry("action", 1024, "Show"), ChannelMap{{"id", 1025}, {"type", "separator"}},
            entry("checkbox", 1030, "System proxy", true),
            ChannelMap{{"id", 1031}, {"type", "submenu"}, {"label", "Group"}, {"enabled", true},
                       {"items", ChannelValue::List{entry("checkbox", 1032, "Node A"), entry("checkbox", 1033, "Node B", true)}}}};
        QCOMPARE(tray("show", ChannelMap{{"icon", iconMap({rep(1.0, pngBase64(18))})}, {"menu", menu}}), ChannelValue(true));
        QMenu *built = service.menu();
        QVERIFY(built);
        const QList<QAction *> actions = built->actions();
        QCOMPARE(actions.size(), 4);
        QVERIFY(actions[1]->isSeparator());
        QVERIFY(actions[2]->isCheckable() && actions[2]->isChecked());
        QMenu *group = actions[3]->menu();
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("Group"));
        QVERIFY(group->actions()[1]->isChecked());

        // The menu is the item's own context menu: the tray opens it on a right press, so that
        // press is not passed on as a request to open it again.
        QCOMPARE(service.item()->contextMenu(), built);
        actions[2]->trigger();
        actions[3]->trigger(); // the submenu entry itself only opens its submenu
        group->actions()[0]->trigger();
        // A click flips a checkable entry by itself; the marks stay as the application sent them
        // until it sends a new menu.
        QVERIFY(actions[2]->isChecked());
        QVERIFY(!group->actions()[0]->isChecked());
        // A plain press is reported as onIconActivated; the Context press is the one that is not
        // passed on.
        Q_EMIT service.item()->activated(QSystemTrayIcon::Trigger);
        Q_EMIT service.item()->activated(QSystemTrayIcon::Context);
        // Five actions lead to three events: ids 1030 and 1032 and one icon press. The submenu
        // entry and the Context press add none, and the short wait afterwards gives an unwanted
        // fourth event time to arrive.
        QTRY_COMPARE(_events.size(), 3);
        QTest::qWait(20);
        QCOMPARE(_events.size(), 3);
        // Only the id is sent. The application works out the new checked state itself and sends it
        // back in a fresh menu.
        QCOMPARE(_events[0], std::make_pair(QStringLiteral("onMenuItemSelected"), ChannelValue(ChannelMap{{"id", 1030}})));
        QCOMPARE(_events[1], std::make_pair(QStringLiteral("onMenuItemSelected"), ChannelValue(ChannelMap{{"id", 1032}})));
        QCOMPARE(_events[2].first, QStringLiteral("onIconActivated"));
        // No system tray here: hiding the window would leave nothing to bring it back.
        QCOMPARE(tray("isAvailable"), ChannelValue(false));

        // No "menu": the menu stays; an empty list installs an empty one; not a list of maps: stays.
        QCOMPARE(tray("show", ChannelMap{}), ChannelValue(true));
        QCOMPARE(service.menu(), built);
        QCOMPARE(tray("show", ChannelMap{{"menu", ChannelValue::List{1}}}), ChannelValue(true));
        QCOMPARE(service.menu(), built);
        QCOMPARE(tray("openMenu"), ChannelValue(true));
        // Closes the popup that openMenu left on screen before the next call replaces the menu.
        service.menu()->hide();
        QCOMPARE(tray("show", ChannelMap{{"menu", ChannelValue::List{}}}), ChannelValue(true));
        // From here on the old pointer is only compared, not followed, since its menu has been
        // replaced.
        QVERIFY(service.menu() != built && service.menu()->actions().isEmpty());
        QCOMPARE(service.item()->contextMenu(), service.menu());

        // Hiding twice answers true both times. With the item gone there is no menu to open, so
        // openMenu answers false, and an unknown method is reported as not implemented.
        const auto r = call(ChannelNames::tray, {{"hide", {}}, {"hide", {}}, {"openMenu", {}}, {"flash", {}}});
        QCOMPARE(r[0].value(), ChannelValue(true));
        QCOMPARE(r[1].value(), ChannelValue(true));
        QCOMPARE(r[2].value(), ChannelValue(false));
        QVERIFY(r[3].isNotImplemented());
        QVERIFY(!service.item() && !service.menu());
    }

    void wifiNameComesFromNmcli() {
        // The space and the quotes in the folder name would break a program path that was put into
        // a shell command without quoting.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wifi dir 'x'-XXXXXX"));
        FakePrograms programs(dir.path());
        // Terse output escapes ':' and '\'. Untranslated output is asked for; in the plain C
        // locale a name's non-ASCII letters come out as '?', as nmcli prints them there.
        const QString nmcli = programs.add(
            "nmcli", "case \"$LC_ALL\" in\n"
                     "  C.UTF-8) name='Caf\xc3\xa9' ;;\n"
                     "  C) name='Caf?' ;;\n"
                     "  *) exit 3 ;;\n"
                     "esac\n"
                     "case \"$(cat \"$0.mode\" 2>/dev/null)\" in\n"
                     "  none) printf 'no:Office\\n' ;;\n"
                     "  fail) exit 8 ;;\n"
                     "  *) printf 'no:Office\\nyes:%s\\\\:e \\\\\\\\ Net\\n' \"$name\" ;;\n"
                     "esac");
        // The script reads this file on each run, so the next getSsid sees the new mode. Opening
        // for writing empties the file, and leaving the lambda closes and flushes it.
        auto mode = [&](const char *m) {
            QFile f(nmcli + ".mode");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(m);
        };
        WifiSsidService service(_messenger.host(), nmcli);
        auto r = call(ChannelNames::wifiSsid, {{"getSsid", {}}, {"checkPermission", {}}, {"requestPermission", {}}, {"other", {}}});
        QVERIFY2(r[0].value() == ChannelValue(QString::fromUtf8("Caf\xc3\xa9:e \\ Net")), qPrintable(r[0].toDebugString()));
        QCOMPARE(r[1].value(), ChannelValue(0));
        QCOMPARE(r[2].value(), ChannelValue(0));
        QVERIFY(r[3].isNotImplemented());
        const QStringList expected{"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"};
        // One recorded run for four calls: the two permission calls and the unknown method answer
        // without starting nmcli.
        QCOMPARE(programs.calls("nmcli"), QList<QStringList>{expected});

        // nmcli succeeds here but lists no active network; in the "fail" mode it exits with an
        // error. Both give a null name.
        mode("none");
        QVERIFY(call(ChannelNames::wifiSsid, {{"getSsid", {}}})[0].value().isNull());
        mode("fail");
        QVERIFY(call(ChannelNames::wifiSsid, {{"getSsid", {}}})[0].value().isNull());
        WifiSsidService missing(_messenger.host(), dir.path() + QStringLiteral("/no-such-nmcli"));
        // Looking at the second answer shows that a program that cannot be started does not hold
        // up the read after it.
        QVERIFY(call(ChannelNames::wifiSsid, {{"getSsid", {}}, {"getSsid", {}}})[1].value().isNull());
    }

    // Out of file descriptors, nmcli cannot even be started: both reads answer nil at once, and
    // nothing is left behind to fire when the read time-out has passed.
    void wifiReadThatCannotStartAnswersNil() {
        QTemporaryDir dir;
        FakePrograms programs(dir.path());
        // Script and service are set up before the descriptors run out, because writing the script
        // needs one.
        WifiSsidService service(_messenger.host(), programs.add("nmcli", "printf 'yes:Office\\n'"));
        service.setReadTimeout(20ms);
        QList<MethodResponse> r;
        {
            DescriptorsExhausted exhausted;
            QVERIFY(exhausted.ok());
            r = call(ChannelNames::wifiSsid, {{"getSsid", {}}, {"getSsid", {}}});
        }
        // Checked after the guard is gone. A null value alone is not enough: the call must also
        // count as a success.
        QVERIFY(r[0].isSuccess() && r[0].value().isNull());
        QVERIFY(r[1].isSuccess() && r[1].value().isNull());
        // Three times the read time-out, so a timer left running by the failed starts would fire
        // here, before the next read.
        QTest::qWait(60);
        // With descriptors again it reads as before.
        QCOMPARE(call(ChannelNames::wifiSsid, {{"getSsid", {}}})[0].value(), ChannelValue(QStringLiteral("Office")));
    }
};

// Menus and tray icons are widgets, so the tests need a full GUI application.
QTEST_MAIN(NativeServicesTest)
#include "native_services_test.moc"
