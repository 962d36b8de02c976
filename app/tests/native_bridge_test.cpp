/*
 * Drives the native bridge from the outside: first its byte codec, then loading of the native
 * library, the script runner, the local socket server for the core and the global hotkeys. Calls
 * that answer once go through await or start, and streams are collected by a Recorder whose list
 * of frames is compared by position. Qt Test runs the slots in the order they are declared, and
 * the order matters: the checks of an uninitialised bridge come before the one that loads the
 * library, and the bridge then stays loaded for the rest. Every socket test uses a path in its own
 * temporary folder.
 */
#include "native_bridge/native_bridge.h"
#include "common/state_error.h"

#include "native_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace test;

namespace {

// Taking int lets the tests write values above 127, such as 0xC3 or 255, without narrowing errors;
// the cast keeps the low eight bits of each.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Leaves a socket file behind at path, as a crashed server would.
bool makeStaleSocket(const QString &path) {
    // The socket is bound but never listens. Closing the descriptor does not remove the file that
    // bind created, and that is what makes the leftover.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = path.toUtf8();
    // The extra byte copies the terminating zero that QByteArray keeps behind its data, so path
    // and that zero together have to fit into sun_path.
    memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()) + 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class NativeBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Scripts get a short time limit and a small memory limit here, refusals a short report
        // interval; hotkeys run without an X display in this test. The time limit leaves the
        // scripts that run out of memory room to get there on a busy or sanitized build first.
        qputenv("OSTREL_SCRIPT_TIME_LIMIT_MS", "8000");
        // The limits set here are repeated in expected texts and sums further down: "after 8000
        // ms", "limit 64 MiB" and the division by 200 in the refusal test. Change them together.
        qputenv("OSTREL_SCRIPT_MEMORY_LIMIT_MB", "64");
        qputenv("OSTREL_IPC_REFUSAL_REPORT_MS", "200");
        // Without this a desktop session would hand its display to the hotkey test, which expects
        // registration to fail.
        qunsetenv("DISPLAY");
    }

    void codecWritesTheWireFormat() {
        // Hotkey id 1, key 4, control and shift.
        const QByteArray specs = NativeCodec::encodeHotKeySpecs(
            {HotKeySpec{1, 4, {HotKeyModifier::control, HotKeyModifier::shift}}});
        // Six little-endian 32-bit numbers: one entry, id 1, key 4, two modifiers, then 2 for
        // control and 5 for shift. The modifiers follow their own count, so entries differ in
        // length.
        QCOMPARE(specs, bytes({1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0}));
        QCOMPARE(NativeCodec::encodeHotKeySpecs({}), bytes({0, 0, 0, 0}));

        // A text is its UTF-8 byte count and the bytes; a byte list likewise.
        QCOMPARE(NativeCodec::encodeText(QStringLiteral("é✓")), bytes({5, 0, 0, 0, 0xC3, 0xA9, 0xE2, 0x9C, 0x93}));
        // A null string has no form of its own on the wire; it is written as a text of length
        // zero.
        QCOMPARE(NativeCodec::encodeText(QString()), bytes({0, 0, 0, 0}));
        QCOMPARE(NativeCodec::encodeBytes(bytes({0, 255, 3})), bytes({3, 0, 0, 0, 0, 255, 3}));

        QCOMPARE(NativeCodec::decodeText(bytes({2, 0, 0, 0, 'o', 'k'})), QStringLiteral("ok"));
        QCOMPARE(NativeCodec::decodeBytes(bytes({2, 0, 0, 0, 0, 7})), bytes({0, 7}));
        // Low byte first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345.
        QCOMPARE(NativeCodec::decodeUInt32(bytes({0x39, 0x30, 0, 0})), 12345u);
        // Two entries, each an id followed by a text: id 3 with the one-byte text "x", then id 9
        // with length zero. An empty and a null QString compare equal, so the second matches
        // QString().
        const QList<HotKeyFailure> failures = NativeCodec::decodeHotKeyFailures(
            bytes({2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'x', 9, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(failures, (QList<HotKeyFailure>{{3, QStringLiteral("x")}, {9, QString()}}));
    }

    void codecRejectsMalformedData_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The length itself is
        // right, so only the UTF-8 check can refuse this row.
        QTest::newRow("invalid UTF-8") << bytes({2, 0, 0, 0, 0xC3, 0x28}) << "not valid UTF-8";
        // These three bytes would spell U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("surrogate in UTF-8") << bytes({3, 0, 0, 0, 0xED, 0xA0, 0x80}) << "not valid UTF-8";
        QTest::newRow("short text") << bytes({5, 0, 0, 0, 'a'}) << "ends early";
        // The count covers only the "a". The "b" behind it has to be an error, as silently ignored
        // bytes would hide two sides that disagree on the format.
        QTest::newRow("left-over bytes") << bytes({1, 0, 0, 0, 'a', 'b'}) << "unexpected bytes";
        // A count of 4294967295 with nothing after it has to end like any short text, not as a
        // negative length or a huge allocation.
        QTest::newRow("huge count") << bytes({0xFF, 0xFF, 0xFF, 0xFF}) << "ends early";
    }
    void codecRejectsMalformedData() {
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        try {
            NativeCodec::decodeText(data);
            QFAIL("decoded malformed data");
        } catch (const NativeException &e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
        // Does not depend on the row. The count 0x0FFFFFFF promises 268435455 entries with no byte
        // behind it, and the error must name the list count.
        try {
            NativeCodec::decodeHotKeyFailures(bytes({0xFF, 0xFF, 0xFF, 0x0F}));
            QFAIL("decoded an impossible list count");
        } catch (const NativeException &e) {
            QVERIFY2(e.message().contains(QStringLiteral("list count")), qPrintable(e.message()));
        }
    }

    // Holds only while nothing has loaded the library, so it has to stay ahead of
    // initChecksTheLibrary.
    void operationsFailBeforeInit() {
        QVERIFY(!NativeBridge::isInitialised());
        // A script call reports the missing bridge through its result, whereas the two stream
        // calls below throw at the call itself.
        auto script = await<QString>(evaluateScript(QStringLiteral("x"), QStringLiteral("{}")));
        QVERIFY(script->done);
        QVERIFY2(script->errorText().contains(QStringLiteral("not been initialised")), qPrintable(script->errorText()));
        QVERIFY_THROWS_EXCEPTION(StateError, hotKeyEvents());
        QVERIFY_THROWS_EXCEPTION(StateError, restartIpcServer(QStringLiteral("/tmp/x.sock")));
    }

    // Runs the failing attempts before the successful one, which also shows that a failed init
    // does not block a later one.
    void initChecksTheLibrary() {
        // A library built for another interface is refused; the bridge stays uninitialised.
        auto mismatch = await<void>(NativeBridge::init(QStringLiteral(OSTREL_BIN_DIR "/ostrel_native_mismatch")));
        QVERIFY(mismatch->error);
        QVERIFY2(mismatch->errorText().contains(QStringLiteral("out of step")), qPrintable(mismatch->errorText()));
        try {
            // The error is held as an exception pointer, so rethrowing it is the way to check its
            // type. The empty handler is the passing case.
            std::rethrow_exception(mismatch->error);
        } catch (const StateError &) {
        } catch (...) {
            QFAIL("identity mismatch is not a state error");
        }
        QVERIFY(!NativeBridge::isInitialised());

        auto missing = await<void>(NativeBridge::init(QStringLiteral(OSTREL_BIN_DIR "/no_such_library")));
        QVERIFY2(missing->errorText().contains(QStringLiteral("cannot load")), qPrintable(missing->errorText()));

        // The real library from the executable's folder.
        auto real = await<void>(NativeBridge::init());
        QVERIFY2(!real->error, qPrintable(real->errorText()));
        QVERIFY(NativeBridge::isInitialised());

        // A second init is an error, not a silent success, even though the bridge is ready.
        auto second = await<void>(NativeBridge::init());
        QVERIFY(second->error);
        QVERIFY2(second->errorText().contains(QStringLiteral("already initialised")), qPrintable(second->errorText()));

        auto app = await<void>(initApp());
        QVERIFY(app->done && !app->error);
    }

    // Each row fills either output or error, and an empty error marks a run that must succeed.
    // Several rows only mean something right after the one before them, so keep their order.
    void scripts_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("output"); // the JSON text answered
        QTest::addColumn<QString>("error");  // or a part of the error text

        // The keys stand in non-alphabetical order at both levels, "b" before "a" and "z" before
        // "y", so any sorting on the way through would change the text.
        const QString config = QStringLiteral("{\"mode\":\"rule\",\"b\":1,\"a\":{\"z\":[1,2.5,null],\"y\":true}}");
        QTest::newRow("template keeps key order")
            << QStringLiteral("const main = (config) => {\n  return config;\n}") << config << config << QString();
        // The script declares main with const once more. In a global shared with the previous row
        // that would be a redeclaration error. The config also carries non-ASCII text and escaped
        // quotes through both directions.
        QTest::newRow("template again: a fresh global per call")
            << QStringLiteral("const main = (config) => {\n  return config;\n}") << QStringLiteral("{\"名前\":\"😀 \\\"q\\\"\"}")
            << QStringLiteral("{\"名前\":\"😀 \\\"q\\\"\"}") << QString();
        // Spreading rest puts name and mode first, and setting name again keeps its place, so the
        // answer starts with name "P", then mode. The one rule "a,b,c" becomes two, itself and
        // "a;b;c", and 'ab' spreads into "a" and "b".
        QTest::newRow("spread, rest and newer built-ins")
            << QStringLiteral("function main(config) {\n"
                              "  const { rules, ...rest } = config;\n"
                              "  return {\n"
                              "    ...rest,\n"
                              "    name: config.name?.toUpperCase() ?? 'none',\n"
                              "    rules: rules.flatMap((r) => [r, r.replaceAll(',', ';')]),\n"
                              "    extra: Object.fromEntries([['x', 1], ['y', [...'ab']]]),\n"
                              "  };\n"
                              "}")
            << QStringLiteral("{\"name\":\"p\",\"mode\":\"rule\",\"rules\":[\"a,b,c\"]}")
            << QStringLiteral("{\"name\":\"P\",\"mode\":\"rule\",\"rules\":[\"a,b,c\",\"a;b;c\"],\"extra\":{\"x\":1,\"y\":[\"a\",\"b\"]}}")
            << QString();
        // Sets a global and sees it within the same run, which proves that the script of the next
        // row would find it if it survived.
        QTest::newRow("globals do not leak between calls")
            << QStringLiteral("globalThis.leak = 1; let main = () => ({ leak: typeof leak });") << QStringLiteral("{}")
            << QStringLiteral("{\"leak\":\"number\"}") << QString();
        QTest::newRow("globals do not leak: second call")
            << QStringLiteral("var main = () => ({ leak: typeof leak });") << QStringLiteral("{}")
            << QStringLiteral("{\"leak\":\"undefined\"}") << QString();
        QTest::newRow("syntax error") << QStringLiteral("const main = (config) => {\n  return config;\n") << config
                                      << QString() << QStringLiteral("SyntaxError");
        // The throw stands on the second line of the script as written, so anything put in front
        // of the script must not shift the reported line.
        QTest::newRow("thrown error") << QStringLiteral("function main(c) {\n  throw new Error('boom');\n}") << config
                                      << QString() << QStringLiteral("Error: boom at line 2");
        // A list is an object to JavaScript, so the check for a configuration object has to
        // exclude it explicitly.
        QTest::newRow("list result") << QStringLiteral("const main = (c) => [c];") << config << QString()
                                     << QStringLiteral("script did not return a configuration object");
        QTest::newRow("number result") << QStringLiteral("const main = (c) => 42;") << config << QString()
                                       << QStringLiteral("script did not return a configuration object");
        QTest::newRow("async main") << QStringLiteral("const main = async (c) => c;") << config << QString()
                                    << QStringLiteral("main returned a promise");
        QTest::newRow("no main") << QStringLiteral("const x = 1;") << config << QString()
                                 << QStringLiteral("script does not define a function main");
        // The pending "+ 1" gives every level something to do after its call returns, so the stack
        // has to grow until the engine stops it.
        QTest::newRow("endless recursion") << QStringLiteral("const f = (n) => f(n + 1) + 1; const main = (c) => f(0);")
                                           << config << QString() << QStringLiteral("too much recursion");
        // Past the memory limit, whether the engine's heap or memory beside it grows: the script
        // fails at once with that reason instead of running into the time limit.
        QTest::newRow("endless objects") << QStringLiteral("function main(c) { const a = []; for (let i = 0;; i++) a.push({ i }); }")
                                         << config << QString() << QStringLiteral("script ran out of memory (limit 64 MiB)");
        QTest::newRow("endless array growth") << QStringLiteral("function main(c) { const a = []; for (let i = 0;; i++) a.push(i); }")
                                              << config << QString() << QStringLiteral("script ran out of memory (limit 64 MiB)");
        // Each buffer is 1 MiB and is filled, so about 64 of them reach the limit. The bytes
        // belong to the buffers, not to many small objects as in the rows before.
        QTest::newRow("endless buffers")
            << QStringLiteral("function main(c) { const a = []; for (;;) a.push(new Uint8Array(1 << 20).fill(1)); }") << config
            << QString() << QStringLiteral("script ran out of memory (limit 64 MiB)");
        QTest::newRow("endless strings")
            << QStringLiteral("function main(c) { const a = []; for (let i = 0;; i++) a.push('x'.repeat(4096) + i); }") << config
            << QString() << QStringLiteral("script ran out of memory (limit 64 MiB)");
        QTest::newRow("works again after running out of memory")
            << QStringLiteral("const main = (c) => ({ ...c, ok: true });") << QStringLiteral("{\"a\":1}")
            << QStringLiteral("{\"a\":1,\"ok\":true}") << QString();
        // A failed run's promise jobs are dropped with it: the next script runs alone, in time.
        const QString next = QStringLiteral("const main = (c) => ({ ...c, ok: true });");
        // In each case a promise job holding an endless loop is queued before the run fails. If
        // the jobs were run after all, the row would end in a time-out instead of the error given
        // here.
        const struct {
            const char *name;
            const char *script;
            const char *error;
        } leftovers[] = {
            {"async main with an endless job", "async function main(c) { await null; for (;;) {} }", "main returned a promise"},
            {"throw after an endless job", "function main(c) { Promise.resolve().then(() => { for (;;) {} }); throw new Error('late'); }",
             "Error: late"},
            {"no object after an endless job", "function main(c) { Promise.resolve().then(() => { for (;;) {} }); return 1; }",
             "script did not return a configuration object"},
        };
        for (const auto &leftover : leftovers) {
            QTest::newRow(leftover.name) << QString::fromUtf8(leftover.script) << config << QString()
                                         << QString::fromUtf8(leftover.error);
            // Follows each failing row directly, so a job left over from that run would hold up or
            // spoil this one.
            QTest::addRow("runs alone after: %s", leftover.name) << next << QStringLiteral("{\"a\":1}")
                                                                 << QStringLiteral("{\"a\":1,\"ok\":true}") << QString();
        }
        QTest::newRow("endless loop") << QStringLiteral("function main(c) { for (;;) {} }") << config << QString()
                                      << QStringLiteral("script timed out after 8000 ms");
        // The interrupted loop must not leave the runner stopped or busy: the next script gets its
        // full answer.
        QTest::newRow("works again after a time-out")
            << QStringLiteral("const main = (c) => ({ ...c, ok: true });") << QStringLiteral("{\"a\":1}")
            << QStringLiteral("{\"a\":1,\"ok\":true}") << QString();
    }
    void scripts() {
        QVERIFY(requireBridge());
        QFETCH(QString, script);
        QFETCH(QString, config);
        QFETCH(QString, output);
        QFETCH(QString, error);
        auto result = await<QString>(evaluateScript(script, config));
        QVERIFY(result->done);
        if (error.isEmpty()) {
            QVERIFY2(!result->error, qPrintable(result->errorText()));
            // Compares the JSON text itself, not parsed values, so key order and spacing count as
            // well.
            QCOMPARE(*result->value, output);
        } else {
            // When a script succeeds although it should fail, the report shows what it returned.
            QVERIFY2(result->error, qPrintable(result->value.value_or(QString())));
            QVERIFY2(result->errorText().contains(error), qPrintable(result->errorText()));
        }
    }

    // What a run took is handed back once it has ended, also when it ran out of memory (the engine
    // keeps some working space of its own; without the hand-back the whole limit stays taken).
    void memoryOfARunIsReleasedWhenItEnds() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in its quarantine");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        // Asked in a nested check, because a preprocessor that lacks __has_feature could not parse
        // the call in the same condition.
        QSKIP("AddressSanitizer keeps freed memory in its quarantine");
#endif
#endif
        QVERIFY(requireBridge());
        // The second number in statm is the resident size in pages; times the page size it gives
        // bytes.
        const auto resident = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(0);
            return QString::fromLatin1(statm.readAll()).split(QLatin1Char(' ')).value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
        };
        // One harmless run first, so that what the engine sets up for its first script is part of
        // the baseline and not counted as held memory.
        QVERIFY(await<QString>(evaluateScript(QStringLiteral("const main = (c) => c;"), QStringLiteral("{}")))->value);
        const qint64 before = resident();
        // The first script grows without end; the second stops after 4,000,000 numbers hung on the
        // config and returns a fresh object. Only the end of the run is checked, not its answer.
        for (const QString &script : {QStringLiteral("function main(c) { const a = []; for (let i = 0;; i++) a.push(i); }"),
                                      QStringLiteral("function main(c) { c.a = []; for (let i = 0; i < 4e6; i++) c.a.push(i); return {}; }")}) {
            auto result = await<QString>(evaluateScript(script, QStringLiteral("{}")));
            QVERIFY(result->done);
            // The allowance of 48 MiB lies below the script limit of 64 MiB, so a run that kept
            // its whole limit would fail here. The check is retried, as the memory may go back a
            // little after the answer.
            QTRY_VERIFY2(resident() < before + 48 * 1024 * 1024,
                         qPrintable(QStringLiteral("%1 MiB held after the run").arg((resident() - before) >> 20)));
        }
    }

    // The first byte of a frame is its kind. As checked here, 0 means the server listens, 1 a core
    // connected, with its process id, 2 the connection ended, 3 a message, and 4 an error text.
    // The indexes below follow one recording through two connections.
    void socketServerRelaysFramesInOrder() {
        QVERIFY(requireBridge());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_1.sock"));
        QVERIFY(makeStaleSocket(path)); // a leftover socket of ours is replaced
        Recorder<QByteArray> frames(restartIpcServer(path));
        // Until this frame arrives the path may still be the stale socket, so the file checks
        // below have to wait for it.
        QTRY_COMPARE(frames.values, QList<QByteArray>{frame(0)});
        struct stat st {};
        // Unlike stat, lstat does not follow a symbolic link, so the entry at the path itself must
        // be the socket.
        QCOMPARE(::lstat(path.toUtf8().constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0600u);

        // Sending with no core connected fails with a text.
        auto unsent = await<void>(sendIpcMessage("{}"));
        QVERIFY2(unsent->errorText().contains(QStringLiteral("no core is connected")), qPrintable(unsent->errorText()));

        FakeCore core;
        QVERIFY(core.connectTo(path));
        QTRY_COMPARE(frames.values.size(), 2);
        // FakeCore connects from within the test, so the peer's process id is our own.
        QCOMPARE(frames.values[1], frame(1, le32(static_cast<quint32>(::getpid()))));

        // Messages from the core: one frame each, also when they arrive in one write or in pieces.
        const QByteArray accented = "{\"b\":\"é\"}";
        // One write carries a whole message of 7 bytes, an empty message and the first two bytes
        // of the next length. The server must split the former and keep the latter until the rest
        // comes.
        QVERIFY(core.writeRaw(le32(7) + "{\"a\":1}" + le32(0) + le32(accented.size()).left(2)));
        QVERIFY(core.writeRaw(le32(accented.size()).mid(2) + accented));
        QTRY_COMPARE(frames.values.size(), 5);
        QCOMPARE(frames.values[2], frame(3, "{\"a\":1}"));
        // An empty message is still passed on, as a frame with nothing but its kind.
        QCOMPARE(frames.values[3], frame(3));
        QCOMPARE(frames.values[4], frame(3, accented));

        // Messages to the core, in order, including one larger than the socket buffer.
        const QByteArray big = "{\"x\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}";
        // Started without waiting: the 3 MiB message cannot be fully written until the core reads,
        // so awaiting it here would block both sides.
        auto first = start<void>(sendIpcMessage("{\"id\":\"1\"}"));
        auto second = start<void>(sendIpcMessage(big));
        QCOMPARE(core.read().value_or(QByteArray()), QByteArray("{\"id\":\"1\"}"));
        QCOMPARE(core.read().value_or(QByteArray()), big);
        QVERIFY(waitDone(first) && !first->error);
        QVERIFY(waitDone(second) && !second->error);

        core.disconnect();
        QTRY_COMPARE(frames.values.size(), 6);
        QCOMPARE(frames.values[5], frame(2));

        // A message over 64 MiB is an error frame and ends that connection.
        QVERIFY(core.connectTo(path));
        // Only the length is sent, 67108865, one byte over the limit. The server has to refuse on
        // the length alone, without waiting for a body.
        QVERIFY(core.writeRaw(le32(64u * 1024 * 1024 + 1)));
        // Three new frames: the connection, the error and the end of that connection. The server
        // itself keeps running, so the stream is neither failed nor done.
        QTRY_COMPARE(frames.values.size(), 9);
        QCOMPARE(frames.values[6], frame(1, le32(static_cast<quint32>(::getpid()))));
        QCOMPARE(frames.values[7].left(1), frame(4));
        QVERIFY2(frames.values[7].contains("over the limit of 64 MiB"), frames.values[7].constData());
        QCOMPARE(frames.values[8], frame(2));
        QVERIFY(core.closedByServer());
        QVERIFY(frames.errors.isEmpty());
        QVERIFY(!frames.done);

        // Stopping ends the stream and removes the socket.
        auto stopped = await<void>(stopIpcServer());
        QVERIFY2(!stopped->error, qPrintable(stopped->errorText()));
        QTRY_VERIFY(frames.done);
        QVERIFY(!QFile::exists(path));
        auto again = await<void>(stopIpcServer()); // safe when none runs
        QVERIFY(again->done && !again->error);
    }

    // No other process can take the link from the connected core: a newcomer is closed at once,
    // leaves no frame, and gets in only once the connection is gone.
    void serverKeepsItsConnectionAndTurnsNewcomersAway() {
        QVERIFY(requireBridge());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_3.sock"));
        Recorder<QByteArray> frames(restartIpcServer(path));
        QTRY_COMPARE(frames.values.size(), 1);
        FakeCore core;
        QVERIFY(core.connectTo(path));
        QTRY_COMPARE(frames.values.size(), 2);

        FakeCore newcomer;
        // The connect succeeds even for a refused peer, because the system completes it from the
        // listen queue before the server decides. The refusal shows only as the close that
        // follows.
        QVERIFY(newcomer.connectTo(path));
        QVERIFY(newcomer.closedByServer());
        QVERIFY(core.send("{\"still\":1}"));
        QTRY_COMPARE(frames.values.size(), 3);
        QCOMPARE(frames.values[2], frame(3, "{\"still\":1}")); // nothing about the newcomer before it
        auto sent = start<void>(sendIpcMessage("{\"id\":\"1\"}"));
        QCOMPARE(core.read().value_or(QByteArray()), QByteArray("{\"id\":\"1\"}"));
        QVERIFY(waitDone(sent) && !sent->error);

        core.disconnect();
        QTRY_COMPARE(frames.values.size(), 4);
        // Wait for this frame before the newcomer tries again; until the server has noticed the
        // end, it would still turn it away.
        QCOMPARE(frames.values[3], frame(2));
        QVERIFY(newcomer.connectTo(path));
        QTRY_COMPARE(frames.values.size(), 5);
        QCOMPARE(frames.values[4], frame(1, le32(static_cast<quint32>(::getpid()))));
        QVERIFY(await<void>(stopIpcServer())->done);
    }

    void restartReplacesTheServer() {
        QVERIFY(requireBridge());
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("a.sock"));
        const QString second = dir.filePath(QStringLiteral("b.sock"));
        Recorder<QByteArray> one(restartIpcServer(first));
        QTRY_COMPARE(one.values.size(), 1);
        FakeCore core;
        QVERIFY(core.connectTo(first));
        QTRY_COMPARE(one.values.size(), 2);

        // Started without stopping the first server, so the restart alone has to end the old
        // stream, close its core and remove its socket.
        Recorder<QByteArray> two(restartIpcServer(second));
        QTRY_VERIFY(one.done); // the old stream ends without further frames
        // Not even the end of the open connection is reported, so a reader must take the end of
        // the stream as the end of the link too.
        QCOMPARE(one.values.size(), 2);
        QTRY_COMPARE(two.values, QList<QByteArray>{frame(0)});
        QVERIFY(core.closedByServer());
        QVERIFY(!QFile::exists(first));
        QVERIFY(await<void>(stopIpcServer())->done);
        QTRY_VERIFY(two.done);
    }

    void serverRefusesPathsItDoesNotOwn() {
        QVERIFY(requireBridge());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("taken.sock"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();

        Recorder<QByteArray> frames(restartIpcServer(path));
        // After the error frame the stream ends by itself; no stopIpcServer is needed for a server
        // that never started.
        QTRY_VERIFY(frames.done);
        QCOMPARE(frames.values.size(), 1);
        QCOMPARE(frames.values[0].left(1), frame(4));
        QVERIFY2(frames.values[0].contains("not a socket of this user"), frames.values[0].constData());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        file.close();

        // Only root can give the socket to another user, so this part is left out for everyone
        // else.
        if (::geteuid() == 0) {
            // A socket of another user is not ours to replace either.
            const QString foreign = dir.filePath(QStringLiteral("foreign.sock"));
            QVERIFY(makeStaleSocket(foreign));
            QCOMPARE(::chown(foreign.toUtf8().constData(), 65534, 65534), 0);
            Recorder<QByteArray> refused(restartIpcServer(foreign));
            QTRY_VERIFY(refused.done);
            // value(0) gives an empty array when no frame came, so a missing frame fails the check
            // instead of reading past the list.
            QVERIFY(refused.values.value(0).startsWith(frame(4)));
            QVERIFY(QFile::exists(foreign));
        }
    }

    void serverRefusesPeersOfOtherUsers() {
        QVERIFY(requireBridge());
        if (::geteuid() != 0)
            QSKIP("needs root to connect as another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_2.sock"));
        Recorder<QByteArray> frames(restartIpcServer(path));
        QTRY_COMPARE(frames.values.size(), 1);
        // Open the folder and the socket, so only the peer check stands in the other user's way.
        QCOMPARE(::chmod(dir.path().toUtf8().constData(), 0755), 0);
        // Needed because the server creates its socket with mode 0600, which would stop the other
        // user at connect already.
        QCOMPARE(::chmod(path.toUtf8().constData(), 0666), 0);

        // Converted before the fork, so the child gets by with system calls and a memcpy, and
        // leaves through _exit without running the clean-up of the test process.
        const QByteArray p = path.toUtf8();
        const pid_t child = ::fork();
        if (child == 0) {
            // Exit 0: connected and was closed at once; 1: could not even connect; 2: was kept.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()) + 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(1);
            // A close by the server also makes the socket readable. Five seconds without any event
            // means that the connection was kept.
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) <= 0)
                ::_exit(2);
            // No data or an error is the expected close; a received byte would mean that the
            // server talked to the other user.
            char c;
            ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 2);
        }
        QVERIFY(child > 0);
        int status = 0;
        // This blocks the thread without running its event loop, so the refusal must come about
        // without it. The frames are looked at only afterwards.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // The refused one is only reported; a peer of this user is taken.
        QTRY_COMPARE(frames.values.size(), 2);
        QCOMPARE(frames.values[1], frame(5, "Refused core connection from process " + QByteArray::number(child) + " of another user"));
        FakeCore core;
        QVERIFY(core.connectTo(path));
        QTRY_COMPARE(frames.values.size(), 3);
        QCOMPARE(frames.values[2], frame(1, le32(static_cast<quint32>(::getpid()))));
        QVERIFY(await<void>(stopIpcServer())->done);
    }

    // A process of this user that this process did not start is closed at once, however often it
    // comes back: reported once, then counted once per interval; it keeps nobody out.
    void serverRefusesProcessesItDidNotStart() {
        QVERIFY(requireBridge());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_4.sock"));
        Squatter squatter(path);
        QVERIFY(squatter.pid() > 0);
        QElapsedTimer elapsed;
        // Started before the server, so the bound on the number of reports at the end covers the
        // server's whole run.
        elapsed.start();
        Recorder<QByteArray> frames(restartIpcServer(path));
        // The squatter keeps reconnecting; 50 attempts are enough to show that reports do not grow
        // with them.
        QTRY_VERIFY(squatter.connections() >= 50);
        QCOMPARE(frames.values.value(0), frame(0));
        QCOMPARE(frames.values.value(1), frame(5, "Refused core connection from process " + QByteArray::number(squatter.pid())
                                                       + ": not started by this client"));
        const auto reports = [&] {
            QList<QByteArray> out;
            for (const QByteArray &f : frames.values) {
                if (f.startsWith(frame(5)))
                    out << f;
            }
            return out;
        };
        // The second report appears only after an interval has passed, and it gives a number
        // instead of a process id.
        QTRY_VERIFY(reports().size() >= 2);
        const QByteArray count = reports()[1];
        QVERIFY2(count.startsWith(frame(5, "Refused ")) && count.endsWith(" more core connections from processes this client did not start"),
                 count.constData());
        // Skips the kind byte and the eight characters of "Refused ", so the first word left is
        // the number. Text that is no number gives 0 and fails.
        QVERIFY(count.mid(9).split(' ').value(0).toInt() > 0);

        FakeCore core; // this process: its own connection is taken
        QVERIFY(core.connectTo(path));
        // Leaves out the refusal reports, whose number depends on timing, so the remaining frames
        // can be compared by position again.
        const auto others = [&] {
            QList<QByteArray> out;
            for (const QByteArray &f : frames.values) {
                if (!f.startsWith(frame(5)))
                    out << f;
            }
            return out;
        };
        QTRY_COMPARE(others().size(), 2);
        QCOMPARE(others()[1], frame(1, le32(static_cast<quint32>(::getpid()))));
        const int before = squatter.connections();
        // Another 50 attempts while the core is connected, to show that they neither break its
        // connection nor hold back its message.
        QTRY_VERIFY(squatter.connections() >= before + 50);
        QVERIFY(core.send("{\"still\":1}"));
        QTRY_COMPARE(others().size(), 3);
        QCOMPARE(others()[2], frame(3, "{\"still\":1}"));
        // However many attempts: one report, then at most one per interval.
        QVERIFY2(reports().size() <= 2 + elapsed.elapsed() / 200, qPrintable(QString::number(reports().size())));
        QVERIFY(await<void>(stopIpcServer())->done);
    }

    void hotkeysWithoutDisplay() {
        QVERIFY(requireBridge());
        auto failures = await<QList<HotKeyFailure>>(setHotKeys(
            {HotKeySpec{0, 'A', {HotKeyModifier::control}}, HotKeySpec{3, 'B', {HotKeyModifier::alt}}}));
        // Keys that cannot be registered are part of the answer, one entry each in the order
        // given; the call itself succeeds. Id 0 is an ordinary id here.
        QVERIFY2(!failures->error, qPrintable(failures->errorText()));
        QCOMPARE(failures->value->size(), 2);
        QCOMPARE(failures->value->at(0).id, 0u);
        QCOMPARE(failures->value->at(1).id, 3u);
        QVERIFY2(failures->value->at(1).message.contains(QStringLiteral("DISPLAY is not set")),
                 qPrintable(failures->value->at(1).message));

        auto none = await<QList<HotKeyFailure>>(setHotKeys({}));
        // With no keys to register there is nothing to fail, even without a display.
        QVERIFY(none->value && none->value->isEmpty());

        Recorder<quint32> events(hotKeyEvents());
        // The event stream reports the missing display once as an error and then ends, so a
        // listener is not left waiting for keys that cannot come.
        QTRY_VERIFY(events.done);
        QCOMPARE(events.errors.size(), 1);
        QVERIFY2(events.errors[0].contains(QStringLiteral("global hotkeys are unavailable")), qPrintable(events.errors[0]));
        QVERIFY(events.values.isEmpty());
    }
};

// The guiless main creates only a QCoreApplication and so needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(NativeBridgeTest)
#include "native_bridge_test.moc"
