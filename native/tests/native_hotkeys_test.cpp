// Global hotkeys of the native library under an X server (run by xvfb-run), with key presses sent
// by xdotool through the XTEST extension.
#include "native_bridge/native_bridge.h"

#include "native_test_support.h"

#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#define explicit explicit_ // xkb.h names a field "explicit"
#include <xcb/xkb.h>
#undef explicit

using namespace test;

namespace {

// Waits for xdotool to exit. A missing program or a crash gives a negative code and so counts as
// failure.
bool xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Sends the press and the release of the whole combination.
bool press(const QString &keys) {
    return xdotool({QStringLiteral("key"), keys});
}

// Sets the X server's key repeat delay and interval (ms) for every keyboard; answers the old pair.
std::pair<uint16_t, uint16_t> setKeyRepeat(xcb_connection_t *c, uint16_t delay, uint16_t interval) {
    // The server accepts XKB requests only after this one on the same connection; the reply itself
    // is not needed.
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    // Read first, both for the old pair and because the request below also has to carry the
    // per-key repeat table.
    auto *controls = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!controls)
        return {0, 0};
    const std::pair<uint16_t, uint16_t> old{controls->repeatDelay, controls->repeatInterval};
    // The mask selects the repeat delay and interval alone, so the zeros for the other controls
    // have no effect.
    xcb_xkb_set_controls(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         XCB_XKB_BOOL_CTRL_REPEAT_KEYS, delay, interval, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         controls->perKeyRepeat);
    free(controls);
    // The request above has no reply. The server handles a client's requests in order, so an
    // answer to this later one shows that the change is made.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // wait until the server has it
    return old;
}

QStringList failureTexts(const QList<HotKeyFailure> &failures) {
    QStringList out;
    for (const auto &f : failures)
        out << QStringLiteral("%1: %2").arg(f.id).arg(f.message);
    return out;
}

} // namespace

class NativeHotkeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Recorder<quint32>> _presses;

    // When the call itself fails, its error is returned as one failure with the id ~0u, so a test
    // sees a non-empty list instead of a success.
    QList<HotKeyFailure> registerKeys(const QList<HotKeySpec> &specs) {
        auto result = await<QList<HotKeyFailure>>(setHotKeys(specs));
        if (!result->value) {
            qWarning("setHotKeys failed: %s", qPrintable(result->errorText()));
            return {HotKeyFailure{~0u, result->errorText()}};
        }
        return *result->value;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        auto init = await<void>(NativeBridge::init());
        QVERIFY2(!init->error, qPrintable(init->errorText()));
        // One recorder serves all tests and keeps growing, so later tests compare only what comes
        // after a remembered size.
        _presses = std::make_unique<Recorder<quint32>>(hotKeyEvents());
    }

    void pressesAreReportedOncePerPress() {
        // Hotkeys 2 and 4 are valid and must work although the others fail. Hotkey 8 is hotkey 2
        // with its modifiers in another order, which has to count as the same combination.
        const auto failures = registerKeys({
            HotKeySpec{2, 'A', {HotKeyModifier::control, HotKeyModifier::shift}},
            HotKeySpec{4, 0x01000034 /* F5 */, {HotKeyModifier::alt}},
            HotKeySpec{5, 'B', {HotKeyModifier::fn, HotKeyModifier::control}},
            HotKeySpec{6, 'C', {}},
            HotKeySpec{8, 'A', {HotKeyModifier::shift, HotKeyModifier::control}},
        });
        QCOMPARE(failureTexts(failures),
                 (QStringList{"5: the fn modifier cannot be used in global hotkeys on X11",
                              "6: a global hotkey needs at least one modifier",
                              "8: the key combination is already used by hotkey 2"}));

        QVERIFY(press(QStringLiteral("ctrl+shift+a")));
        // Presses arrive asynchronously, so the comparison is retried until it holds or times out.
        QTRY_COMPARE(_presses->values, QList<quint32>{2});
        // A combination that is not registered, then the registered ones: only those arrive.
        QVERIFY(press(QStringLiteral("ctrl+a")));
        QVERIFY(press(QStringLiteral("alt+F5")));
        QVERIFY(press(QStringLiteral("ctrl+shift+a")));
        // Presses arrive in order, so a report for ctrl+a would show up before the 4.
        QTRY_COMPARE(_presses->values, (QList<quint32>{2, 4, 2}));

        // Num Lock does not disable a hotkey.
        QVERIFY(press(QStringLiteral("Num_Lock")));
        // An X key grab matches the exact modifier state, and Num Lock adds a modifier to it.
        QVERIFY(press(QStringLiteral("ctrl+shift+a")));
        // Switches Num Lock off again, so the following presses start from the usual state.
        QVERIFY(press(QStringLiteral("Num_Lock")));
        QTRY_COMPARE(_presses->values, (QList<quint32>{2, 4, 2, 2}));

        // A held key repeats (fast here: 20 ms delay, 10 ms interval) and still counts once.
        xcb_connection_t *control = xcb_connect(nullptr, nullptr);
        const auto defaults = setKeyRepeat(control, 20, 10);
        QVERIFY(defaults.first > 0);
        QVERIFY(xdotool({"keydown", "ctrl+shift+a"}));
        // Long enough for several repeats: after the 20 ms delay, 60 ms remain for one every 10
        // ms.
        QTest::qWait(80);
        QVERIFY(xdotool({"keyup", "ctrl+shift+a"}));
        // The setting belongs to the server and not to this connection, so it is put back before
        // disconnecting.
        setKeyRepeat(control, defaults.first, defaults.second);
        xcb_disconnect(control);
        // A marker press: surplus repeats would stand before its 4, so the list shows exactly one
        // 2 for the held key.
        QVERIFY(press(QStringLiteral("alt+F5")));
        QTRY_COMPARE(_presses->values, (QList<quint32>{2, 4, 2, 2, 2, 4}));
    }

    void keysTakenByAnotherClientFail() {
        // Another X client holds control+alt+k.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, 'k');
        // The list of key codes ends with 0, so a first entry of 0 means the keyboard has no such
        // key.
        QVERIFY(codes && codes[0]);
        const auto cookie = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0],
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Also waits for the server's answer, so the grab is in place before the hotkeys are
        // registered.
        QVERIFY(!xcb_request_check(other, cookie));
        free(codes);
        xcb_key_symbols_free(symbols);

        // The second hotkey is free and must be registered although the first is refused; the
        // press below proves it.
        const auto failures = registerKeys({HotKeySpec{1, 'K', {HotKeyModifier::control, HotKeyModifier::alt}},
                                            HotKeySpec{3, 'B', {HotKeyModifier::control, HotKeyModifier::shift}}});
        QCOMPARE(failureTexts(failures), QStringList{"1: the key combination is taken by another application"});
        // Closing the connection also releases its key grab.
        xcb_disconnect(other);

        const qsizetype before = _presses->values.size();
        QVERIFY(press(QStringLiteral("ctrl+shift+b")));
        QTRY_COMPARE(_presses->values.mid(before), QList<quint32>{3});
    }

    void emptySetRemovesAll() {
        QVERIFY(registerKeys({HotKeySpec{2, 'A', {HotKeyModifier::control, HotKeyModifier::shift}}}).isEmpty());
        QVERIFY(registerKeys({}).isEmpty());
        // Emptying a set that is already empty must succeed too.
        QVERIFY(registerKeys({}).isEmpty());
        const qsizetype before = _presses->values.size();
        QVERIFY(press(QStringLiteral("ctrl+shift+a"))); // no longer registered
        QVERIFY(press(QStringLiteral("ctrl+shift+b"))); // neither is this, replaced by the empty set
        // Registered after the two presses that must stay silent. Its own press acts as the
        // marker: a report from either of them would stand before the 7.
        QVERIFY(registerKeys({HotKeySpec{7, 'D', {HotKeyModifier::meta}}}).isEmpty());
        QVERIFY(press(QStringLiteral("super+d")));
        QTRY_COMPARE(_presses->values.mid(before), QList<quint32>{7});
        // Covers the whole test run, since the recorder is shared by all tests.
        QVERIFY(_presses->errors.isEmpty());
    }
};

// Runs without a QGuiApplication, so the hotkeys have to work without Qt's own connection to the
// display.
QTEST_GUILESS_MAIN(NativeHotkeysTest)
#include "native_hotkeys_test.moc"
