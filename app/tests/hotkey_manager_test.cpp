// The hotkey manager against the real native library under an X server (run by xvfb-run), with
// key presses sent by xdotool.
#include "manager/hotkey_manager.h"

#include "console_capture.h"
#include "native_bridge/native_bridge.h"
#include "task_test_support.h"

#include <QProcess>
#include <QTest>

namespace {

bool press(const QString &keys) { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0; }

HotKeyAction binding(HotAction action, std::optional<qint64> key, OrderedSet<KeyboardModifier> modifiers) {
    return {.action = action, .key = key, .modifiers = modifiers};
}

} // namespace

class HotKeyManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        runTask(NativeBridge::init());
    }

    void bindingsBecomeSpecs() {
        using HotKeyActionExt::toHotKeySpec;
        QCOMPARE(toHotKeySpec(binding(HotAction::tun, 'T', {KeyboardModifier::shift, KeyboardModifier::alt})),
                 (HotKeySpec{4, 'T', {HotKeyModifier::shift, HotKeyModifier::alt}}));
        QCOMPARE(toHotKeySpec(binding(HotAction::view, 'V', {})), std::nullopt);
        QCOMPARE(toHotKeySpec(binding(HotAction::view, std::nullopt, {KeyboardModifier::meta})), std::nullopt);
    }

    void pressesRunTheirActionsAndChangesReRegister() {
        QList<HotAction> actions;
        HotKeyManager manager([&](HotAction action) { actions.append(action); });
        manager.start();
        ConsoleCapture console;
        const QList<HotKeyAction> first{
            binding(HotAction::start, 'A', {KeyboardModifier::control, KeyboardModifier::shift}),
            binding(HotAction::view, 'V', {}), // no modifiers: not registered, no warning
            binding(HotAction::mode, 'M', {KeyboardModifier::fn}),
        };
        manager.onHotKeyActions(first);
        runTask(manager.idle());
        QCOMPARE(console.lines.filter(QStringLiteral("not registered")).size(), 1);
        QVERIFY(console.contains(QStringLiteral("hotkey mode not registered: ")));

        QVERIFY(press(QStringLiteral("ctrl+shift+a")));
        QTRY_COMPARE(actions, QList<HotAction>{HotAction::start});

        // The same list again registers nothing; a changed one replaces the whole set.
        console.lines.clear();
        manager.onHotKeyActions(first);
        runTask(manager.idle());
        QVERIFY(console.lines.filter(QStringLiteral("not registered")).isEmpty());
        manager.onHotKeyActions({binding(HotAction::proxy, 'B', {KeyboardModifier::control, KeyboardModifier::shift})});
        runTask(manager.idle());
        QVERIFY(press(QStringLiteral("ctrl+shift+a")));
        QVERIFY(press(QStringLiteral("ctrl+shift+b")));
        QTRY_COMPARE(actions, (QList<HotAction>{HotAction::start, HotAction::proxy}));

        manager.handlePress(5);
        manager.handlePress(-1);
        QCOMPARE(actions.size(), 2);
        manager.onHotKeyActions({});
        runTask(manager.idle());
    }

    void withoutAnXServerNothingIsRegistered() {
        int registrations = 0;
        HotKeyManager::Native native{.events = [] { return Stream<quint32>(); },
                                     .setHotKeys = [&](QList<HotKeySpec>) -> QCoro::Task<QList<HotKeyFailure>> {
                                         ++registrations;
                                         co_return {};
                                     },
                                     .x11 = false};
        ConsoleCapture console;
        HotKeyManager manager([](HotAction) {}, native);
        manager.start();
        manager.onHotKeyActions({binding(HotAction::start, 'A', {KeyboardModifier::control})});
        runTask(manager.idle());
        QCOMPARE(registrations, 0);
        QCOMPARE(console.lines.filter(QStringLiteral("X server")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(HotKeyManagerTest)
#include "hotkey_manager_test.moc"
