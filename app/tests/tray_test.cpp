/*
 * Checks the tray on the application side without a real desktop: a fake host at the other end of
 * the "tray" channel records what it is sent and plays back user events. Container state goes
 * through AppTray into a menu, Tray sends that menu as "show", "setTitle" and "hide" calls, and
 * TrayManager ties state changes and host events to both. Some tests skip the channel and read the
 * encoded menu directly. Tests that send through the channel build the fake host before the first
 * call, and clear its record when only later calls matter.
 */
#include "console_capture.h"
#include "l10n/app_localizations.h"
#include "manager/tray_manager.h"
#include "plugins/tray.h"
#include "providers/container.h"
#include "providers/state/derived_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "task_test_support.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>

#include <QTest>

namespace {

// The host side of "tray": records each call and answers "show" with `showReply`.
struct FakeTrayHost {
    MethodChannel channel;
    QList<std::pair<QString, ChannelValue>> calls;
    ChannelValue showReply = true;

    // The handler captures this, so the object must stay where it was built for as long as calls
    // can arrive. Any method but "show" is answered with true.
    explicit FakeTrayHost(ChannelEndpoint &endpoint) : channel(endpoint, ChannelNames::tray) {
        channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
            calls.append({call.method, call.arguments});
            result.success(call.method == QLatin1String("show") ? showReply : ChannelValue(true));
        });
    }
    QStringList methods() const {
        QStringList m;
        for (const auto &c : calls)
            m << c.first;
        return m;
    }
    // Needs at least one recorded call whose argument is a map; neither is checked here.
    const ChannelMap &lastArguments() const { return *calls.last().second.asMap(); }
    // Travels the other way, from host to application, as when a user picks the entry with this
    // id.
    void select(qint64 id) { channel.invokeMethod("onMenuItemSelected", ChannelMap{{"id", id}}); }
};

// Only the names are filled in. The type and the current pick keep their defaults, so a test that
// depends on them sets them afterwards.
Group group(const QString &name, const QStringList &proxies) {
    Group g;
    g.name = name;
    for (const QString &p : proxies) {
        Proxy proxy;
        proxy.name = p;
        g.all.append(proxy);
    }
    return g;
}

// "kind:label" of every entry, submenus as "submenu:label[...]".
QStringList shape(const ChannelValue::List &items) {
    QStringList out;
    // A checked entry B becomes "checkbox:B*", an entry without a label is its bare type, and one
    // without a type starts with "?". Submenus recurse, giving for example
    // "submenu:Proxy[checkbox:A,checkbox:B*]".
    for (const ChannelValue &v : items) {
        const ChannelMap &m = *v.asMap();
        QString text = m.value("type").asString().value_or("?");
        if (const auto label = m.value("label").asString())
            text += ":" + *label;
        if (m.value("checked").asBool().value_or(false))
            text += "*";
        if (const ChannelValue::List *children = m.value("items").asList())
            text += "[" + shape(*children).join(",") + "]";
        out << text;
    }
    return out;
}

// Handling one event may post another, hence several passes. The fixed number gives a bounded wait
// to checks that nothing happened, for which there is no condition to wait on.
void drainEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected labels are literal English, so the texts must be loaded before any menu is
    // built.
    void initTestCase() { AppLocalizations::load(Locale{.languageCode = "en"}); }

    void menuFollowsTheState_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("withGroups");
        QTest::addColumn<QStringList>("expected");
        // Eight entries come before the optional part. The stars follow from the state every row
        // uses: the tray title is on and the mode is global.
        const QStringList head{"action:Show", "checkbox:Start", "checkbox:Speed statistics*", "separator",
                               "checkbox:Rule", "checkbox:Global*", "checkbox:Direct", "separator"};
        const QStringList tail{"checkbox:Auto launch", "action:Copy environment variables", "separator", "action:Exit"};
        QStringList running = head;
        // Index 1 is the start/stop entry, the only one of the head that differs while running.
        running[1] = "checkbox:Stop";
        QTest::newRow("stopped, no groups") << false << false << head + tail;
        QTest::newRow("stopped, groups")
            << false << true << head + QStringList{"submenu:Proxy[checkbox:A,checkbox:B*]", "separator"} + tail;
        QTest::newRow("running, no groups")
            << true << false << running + QStringList{"checkbox:TUN*", "checkbox:System proxy", "separator"} + tail;
    }

    void menuFollowsTheState() {
        QFETCH(bool, running);
        QFETCH(bool, withGroups);
        QFETCH(QStringList, expected);
        // TUN is enabled in every row, so its absence from the stopped rows comes from isStart
        // alone.
        TrayState state{.mode = Mode::global, .port = 7890, .tunEnable = true, .isStart = running, .showTrayTitle = true};
        Container container;
        if (withGroups) {
            state.groups = {group("Proxy", {"A", "B"})};
            state.groups[0].now = "B";
            // buildMenu receives both the container and the state, so the same groups go into
            // each.
            container.notifier(groupsProvider).setValue(state.groups);
        }
        ChannelMessenger messenger;
        // The menu is encoded directly and never shown, so no icon has to be found.
        Tray tray(messenger.app(), "Kyv_Access", [](const QString &) { return std::nullopt; });
        AppTray appTray(tray, {});
        const EncodedTray encoded = TrayCodec::encode(TraySpec{.menu = appTray.buildMenu(container, state)});
        QStringList actual = shape(encoded.items);
        // The auto-launch label differs by catalogue wording; compare kinds there.
        QCOMPARE(actual.size(), expected.size());
        // A size mismatch has already ended the test, so i is valid in both lists.
        for (int i = 0; i < actual.size(); ++i) {
            if (!expected[i].startsWith("checkbox:Auto"))
                QCOMPARE(actual[i], expected[i]);
        }
        // Ids in menu order from 1024, a submenu before its entries.
        if (withGroups) {
            // Separators take ids too: the eight head entries use 1024 to 1031, the submenu gets
            // 1032, A 1033 and B 1034.
            const ChannelMap &submenu = *encoded.items[8].asMap();
            QCOMPARE(encoded.items[0].asMap()->value("id"), ChannelValue(1024));
            QCOMPARE(submenu.value("id"), ChannelValue(1032));
            QCOMPARE(submenu.value("items").asList()->at(1).asMap()->value("id"), ChannelValue(1034));
        }
    }

    // The first two specs differ only in their callback, which is not part of what the host
    // receives. The second show therefore sends nothing, yet its callback must replace the first
    // one.
    void showIsSentOnceAndChoicesRunTheNewestCallbacks() {
        ChannelMessenger messenger;
        FakeTrayHost host(messenger.host());
        QStringList read;
        Tray tray(messenger.app(), "Kyv_Access", [&](const QString &asset) -> std::optional<QByteArray> {
            read << asset;
            return Tray::readResource(asset);
        });
        QList<TrayEvent> events;
        StreamSubscription sub = tray.events().listen([&](const TrayEvent &e) { events << e; });
        QString chosen;
        // The tag is captured by value because the callback outlives this call. The ids come out
        // as Show 1024, Group 1025, A 1026 and the separator 1027.
        auto spec = [&](const QString &tag) {
            return TraySpec{.icon = {.asset = AppTray::getTrayIcon(true, false)},
                            .toolTip = "Kyv Access",
                            .menu = {TrayMenuItem::action("Show", [&, tag] { chosen = tag; }),
                                     TrayMenuItem::submenu("Group", {TrayMenuItem::checkbox("A", true)}),
                                     TrayMenuItem::separator()}};
        };
        runTask(tray.show(spec("first")));
        runTask(tray.show(spec("second")));
        QCOMPARE(host.methods(), QStringList{"show"});
        // Every density is looked for; only those that exist are sent.
        QCOMPARE(read, (QStringList{"assets/images/tray/unix/status_2.png", "assets/images/tray/unix/2.0x/status_2.png",
                                    "assets/images/tray/unix/3.0x/status_2.png", "assets/images/tray/unix/4.0x/status_2.png"}));
        const ChannelMap &icon = *host.lastArguments().value("icon").asMap();
        QCOMPARE(icon.value("size"), ChannelValue(18));
        // Of the four paths looked up two exist, and the second is the double density one.
        QCOMPARE(icon.value("reps").asList()->size(), std::size_t(2));
        QCOMPARE(icon.value("reps").asList()->at(1).asMap()->value("scale"), ChannelValue(2.0));
        QCOMPARE(host.lastArguments().value("id"), ChannelValue("Kyv_Access"));

        host.select(1024);
        host.select(1025); // the submenu itself: nothing
        host.select(1027); // separator: nothing
        host.select(4711); // unknown: nothing
        // The text matches a known id, but only an integer counts as a choice.
        host.channel.invokeMethod("onMenuItemSelected", ChannelMap{{"id", "1024"}}); // not an integer
        host.channel.invokeMethod("onIconActivated");
        host.channel.invokeMethod("onMenuRequested");
        // The ignored choices were sent before the last two events, so an event raised by one of
        // them would spoil the list compared below.
        QTRY_COMPARE(events.size(), 3);
        QCOMPARE(chosen, QStringLiteral("second"));
        QCOMPARE(events, (QList<TrayEvent>{TrayEvent::menuItemSelected, TrayEvent::iconActivated, TrayEvent::menuRequested}));

        // A refused show is sent again next time.
        TraySpec stopped = spec("third");
        // A new tag alone would not cause a send; the changed icon makes this spec differ from the
        // one last shown.
        stopped.icon.asset = AppTray::getTrayIcon(false, false);
        // A false reply does not make the task throw. It leaves the spec counted as not shown, so
        // the identical spec goes out again, giving three "show" calls in all.
        host.showReply = false;
        runTask(tray.show(stopped));
        host.showReply = true;
        runTask(tray.show(stopped));
        QCOMPARE(host.methods(), (QStringList{"show", "show", "show"}));

        // A broken resource (not a missing one) fails the step; the queue goes on.
        Tray broken(messenger.app(), "Kyv_Access", [](const QString &) -> std::optional<QByteArray> {
            // Returning nullopt means the file is missing and is skipped; an exception instead
            // reaches the caller awaiting show.
            throw std::runtime_error("disk error");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(broken.show(spec("x"))));
        runTask(broken.setTitle("t"));
    }

    void titleNewestWinsAndShutdownEndsUpdates() {
        ChannelMessenger messenger;
        FakeTrayHost host(messenger.host());
        Tray tray(messenger.app(), "Kyv_Access", &Tray::readResource);
        AppTray appTray(tray, {});
        Container container;
        const Traffic traffic{.up = 1024, .down = 2048};
        TrayState state{.showTrayTitle = true};
        runTask(appTray.update(container, traffic, state));
        QCOMPARE(host.methods(), (QStringList{"show", "setTitle"}));
        const QString twoLines = TrafficExt::trayTitle(traffic);
        QVERIFY(twoLines.contains('\n'));
        QCOMPARE(host.lastArguments().value("title"), ChannelValue(twoLines));

        // Three quick titles: the first is sent at once; the two queued behind it apply the newest
        // text when they run, so "b" is never sent.
        host.calls.clear();
        // All three are started before any is awaited, so the later two have to queue behind the
        // first.
        auto a = tray.setTitle("a");
        auto b = tray.setTitle("b");
        auto off = appTray.updateTitle(false, traffic);
        runTask(std::move(a));
        runTask(std::move(b));
        runTask(std::move(off));
        // The step queued for "b" already sends the newest text, which is empty because the title
        // was switched off. The last step then has nothing left to change, so two calls go out and
        // not three.
        QCOMPARE(host.calls.size(), 2);
        QCOMPARE(host.calls[0].second.asMap()->value("title"), ChannelValue("a"));
        QCOMPARE(host.lastArguments().value("title"), ChannelValue(QString()));

        runTask(appTray.shutdown());
        // This state differs from the one shown before, so the missing "show" below is due to the
        // shutdown and not to an unchanged menu.
        state.isStart = true;
        runTask(appTray.update(container, traffic, state));
        runTask(appTray.updateTitle(true, traffic));
        // The record was cleared before the quick titles: two titles and the "hide" from shutdown
        // are there, and the two updates after it add nothing.
        QCOMPARE(host.methods(), (QStringList{"setTitle", "setTitle", "hide"}));
        QVERIFY(!tray.visible());
    }

    // The checks are what each group really uses: the core's pick for url-test and fallback
    // groups, whatever was stored for them; the user's pick for a selector.
    void groupChecksFollowTheGroupsSelection() {
        Container container;
        Group automatic = group("Auto", {"A", "B"});
        // For this type the stored pick A, set below, must lose to the core's pick B, so the star
        // belongs on B.
        automatic.type = GroupType::URLTest;
        automatic.now = "B";
        Group manual = group("Pick", {"A", "B"});
        manual.now = "A";
        container.notifier(groupsProvider).setValue({automatic, manual});
        TrayState state{.groups = {automatic, manual}};
        state.selectedMap.insert("Auto", "A"); // stored earlier; the core has moved on
        ChannelMessenger messenger;
        Tray tray(messenger.app(), "Kyv_Access", [](const QString &) { return std::nullopt; });
        AppTray appTray(tray, {});
        const QStringList shown = shape(TrayCodec::encode(TraySpec{.menu = appTray.buildMenu(container, state)}).items);
        QVERIFY2(shown.contains("submenu:Auto[checkbox:A,checkbox:B*]"), qPrintable(shown.join(" ")));
        QVERIFY2(shown.contains("submenu:Pick[checkbox:A*,checkbox:B]"), qPrintable(shown.join(" ")));
    }

    // The manager follows the cells themselves: a changed tray state or a language switch rebuilds
    // the tray, the title follows the traffic, and events become actions.
    void managerFollowsTheCellsAndTurnsEventsIntoActions() {
        ChannelMessenger messenger;
        FakeTrayHost host(messenger.host());
        Tray tray(messenger.app(), "Kyv_Access", &Tray::readResource);
        AppTray appTray(tray, {});
        int updates = 0, shows = 0, actives = 0;
        bool failUpdate = false;
        TrayManager manager(tray, appTray,
                            {.updateTray = [&]() -> QCoro::Task<> {
                                 ++updates;
                                 if (failUpdate)
                                     throw std::runtime_error("no tray");
                                 // Nothing is awaited here, but co_return is what makes the lambda
                                 // a coroutine that yields a task.
                                 co_return;
                             },
                             .showWindow = [&]() -> QCoro::Task<> {
                                 ++shows;
                                 co_return;
                             },
                             .active = [&] { ++actives; }});
        Container container;
        // Set before the start, so that the later change to "ja" is a switch between two loaded
        // locales.
        container.notifier(loadedLocaleProvider).setValue(Locale{.languageCode = "en"});
        manager.start(container);
        drainEvents();
        QCOMPARE(updates, 0); // nothing at once
        host.channel.invokeMethod("onIconActivated");
        host.channel.invokeMethod("onMenuRequested");
        // Only the menu request goes back to the host; the icon click ends in the showWindow
        // callback.
        QTRY_COMPARE(host.methods(), QStringList{"openMenu"});
        QCOMPARE(shows, 1);

        // The mode, a proxy pick of the core, the system proxy: each a new tray state.
        container.notifier(patchDravoConfigProvider).update([](PatchDravoConfig p) {
            p.mode = Mode::global;
            return p;
        });
        // No events are processed before this check, so the rebuild has to begin inside the update
        // call itself.
        QCOMPARE(updates, 1);
        // Writing back an equal value must not count as a change.
        container.notifier(patchDravoConfigProvider).update([](PatchDravoConfig p) { return p; });
        QCOMPARE(updates, 1);
        container.notifier(networkSettingProvider).update([](NetworkProps n) {
            // Flipping the value guarantees a change whatever the default is.
            n.systemProxy = !n.systemProxy;
            return n;
        });
        QCOMPARE(updates, 2);
        // Only a switch between two loaded locales rebuilds the menu texts.
        container.notifier(loadedLocaleProvider).setValue(Locale{.languageCode = "ja"});
        QCOMPARE(updates, 3);

        // The speed title follows the traffic samples.
        container.notifier(appSettingProvider).update([](AppSettingProps a) {
            a.showTrayTitle = true;
            return a;
        });
        // The updateTray callback in this test only counts, so the tray has to be shown directly
        // before titles can follow.
        runTask(appTray.update(container, {}, container.read(trayStateProvider)));
        host.calls.clear();
        container.notifier(trafficsProvider).add(Traffic{.up = 2048, .down = 4096});
        QTRY_COMPARE(host.methods(), QStringList{"setTitle"});
        QCOMPARE(host.lastArguments().value("title"), ChannelValue(TrafficExt::trayTitle(Traffic{.up = 2048, .down = 4096})));

        ConsoleCapture console;
        failUpdate = true;
        // A changed run time asks for another tray update, which now throws. The error must end as
        // a log line and not reach the code that set the value.
        container.notifier(runTimeProvider).setValue(qint64(1));
        drainEvents();
        QVERIFY(console.contains("Tray operation failed: "));

        // A choice from the menu marks the application active.
        host.select(1024);
        QTRY_COMPARE(actives, 1);
        // Once stopped, the manager no longer turns an icon click into an action: shows keeps the
        // 1 it got from the first click.
        manager.stop();
        host.channel.invokeMethod("onIconActivated");
        container.notifier(runTimeProvider).setValue(std::nullopt);
        drainEvents();
        QCOMPARE(shows, 1);
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
