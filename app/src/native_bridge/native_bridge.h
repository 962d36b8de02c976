#pragma once

#include "common/async.h"
#include "common/shared_future.h"
#include "common/stream.h"
#include "native_bridge/native_types.h"

#include <QByteArray>
#include <QHash>
#include <QLibrary>
#include <QObject>
#include <QString>

#include <functional>

#include <ostrel_native.h>
#include <ostrel_native_codec.h>
#include <qcoro/qcorotask.h>

// The call layer to the native support library (libostrel_native beside the executable): loads it,
// checks that it speaks this layer's interface, and carries calls, results and streams between the
// event loop and the library's threads. Every outcome the library posts is re-posted to the event
// loop and handled there, in the order posted.
class NativeBridge : public QObject {
    Q_OBJECT

public:
    static NativeBridge &instance();

    // Loads and initialises the library: once per process. Fails with a StateError when already
    // initialised or when the library's interface identity differs from this layer's, and with a
    // NativeException when the library cannot be loaded or its initialisation fails. libraryPath
    // defaults to "ostrel_native" in the executable's folder.
    static QCoro::Task<> init(QString libraryPath = {});
    static bool isInitialised();
    static QString defaultLibraryPath();

    // Starts an operation and answers its result bytes (or fails with the library's text).
    SharedFuture<QByteArray> call(ostrel::native::Operation operation, const QByteArray &args);

    // Starts a streaming operation: the stream handle is appended to args; items arrive decoded by
    // decodeItem. A failure of the call itself ends the stream with that error and is logged.
    template <typename T>
    Stream<T> callStream(ostrel::native::Operation operation, QByteArray args,
                         std::function<T(const QByteArray &)> decodeItem);

    // Throws a StateError unless init has finished.
    void ensureInitialised() const;

    ~NativeBridge() override;

private:
    struct PostContext;
    using StreamHandler = std::function<void(int kind, const QByteArray &data)>;

    NativeBridge();
    QCoro::Task<> initialise(QString libraryPath);
    SharedFuture<QByteArray> issue(ostrel::native::Operation operation, const QByteArray &args);
    quint64 openStream(StreamHandler handler);
    void closeStream(quint64 handle);
    void failStream(quint64 handle, const std::exception_ptr &error);
    void receive(quint64 handle, int kind, const QByteArray &data);
    static int32_t post(void *context, uint64_t handle, int32_t kind, const uint8_t *data, size_t length);

    QLibrary _library;
    decltype(&ostrel_native_call) _call = nullptr;
    bool _loaded = false;
    bool _initialising = false;
    bool _initialised = false;
    quint64 _nextId = 1;
    QHash<quint64, SharedFuture<QByteArray>> _calls;
    QHash<quint64, StreamHandler> _streams;
    PostContext *_context;
};

template <typename T>
Stream<T> NativeBridge::callStream(ostrel::native::Operation operation, QByteArray args,
                                   std::function<T(const QByteArray &)> decodeItem) {
    ensureInitialised();
    auto controller = std::make_shared<StreamController<T>>(StreamMode::single);
    const quint64 handle = openStream([controller, decodeItem](int kind, const QByteArray &data) {
        switch (kind) {
        case OSTREL_POST_ITEM:
            try {
                controller->add(decodeItem(data));
            } catch (...) {
                controller->addError(std::current_exception());
            }
            break;
        case OSTREL_POST_STREAM_ERROR:
            try {
                controller->addError(std::make_exception_ptr(NativeException(NativeCodec::decodeText(data))));
            } catch (...) {
                controller->addError(std::current_exception());
            }
            break;
        default:
            controller->close();
            break;
        }
    });
    controller->setOnCancel([this, handle] { closeStream(handle); });

    ostrel::native::Writer w;
    w.u64(handle);
    args.append(QByteArray::fromStdString(w.data()));
    auto outcome = issue(operation, args);
    // Nobody awaits the call itself; a failure ends the stream and is logged like any unawaited error.
    auto watch = [](NativeBridge *bridge, SharedFuture<QByteArray> outcome, quint64 handle) -> QCoro::Task<> {
        try {
            co_await outcome;
        } catch (...) {
            bridge->failStream(handle, std::current_exception());
            throw;
        }
    };
    detached(watch(this, outcome, handle));
    return controller->stream();
}

// The operations of the native support library. Each fails at once with a StateError before
// NativeBridge::init has finished; the library's own failures arrive as NativeException texts.

// Runs the override script over the configuration (JSON text); answers the resulting JSON text.
QCoro::Task<QString> evaluateScript(QString script, QString config);
// The ids of registered hotkeys, one per press.
Stream<quint32> hotKeyEvents();
// One-time set-up of the library; used by NativeBridge::init.
QCoro::Task<> initApp();
// (Re)starts the socket server on path; answers its frames at once (byte 0 the type, then the payload).
Stream<QByteArray> restartIpcServer(QString path);
// Hands one message (one JSON object's UTF-8 bytes) to the connected core.
QCoro::Task<> sendIpcMessage(QByteArray message);
// Makes exactly these hotkeys the registered set; answers those that could not be registered.
QCoro::Task<QList<HotKeyFailure>> setHotKeys(QList<HotKeySpec> specs);
// Stops the socket server, drops the connection and ends the frame stream; safe when none runs.
QCoro::Task<> stopIpcServer();
// Closes the server's connection of that generation (counted from 1 per server, one per connected
// frame) when it is still the current one; no disconnected frame follows. Used for refused peers.
QCoro::Task<> closeIpcConnection(qint64 generation);
