/*
 * Joins the Qt event loop to a library loaded at run time. Each call gets an id and a future filed
 * under it; the library answers through post, which copies the bytes and queues them, and receive
 * then completes the future or runs the stream's handler on the loop. The free functions at the
 * end encode arguments, take this path and decode the answer. _calls, _streams and _nextId have no
 * lock, so they belong to the event loop's thread; what other threads read lives in PostContext.
 */
#include "native_bridge/native_bridge.h"

#include "common/state_error.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>
#include <unordered_set>

using ostrel::native::Operation;

// Shared with the library's threads: guarded by its mutex, and never freed, since the library may
// still post while the process ends.
struct NativeBridge::PostContext {
    std::mutex mutex;
    NativeBridge *receiver = nullptr;
    // Copy of the keys of _streams that post may consult from another thread. openStream and
    // closeStream must keep the two in step.
    std::unordered_set<quint64> liveStreams;
};

NativeBridge &NativeBridge::instance() {
    static NativeBridge bridge;
    return bridge;
}

NativeBridge::NativeBridge() : _context(new PostContext) {
    _context->receiver = this;
}

NativeBridge::~NativeBridge() {
    std::lock_guard lock(_context->mutex);
    // From here on post answers OSTREL_POST_UNLISTENED instead of touching a destroyed object.
    // Taking the lock also waits for a post already under way.
    _context->receiver = nullptr;
    _context->liveStreams.clear();
}

QString NativeBridge::defaultLibraryPath() {
    // Neither prefix nor suffix is given: QLibrary tries the platform's own forms, such as
    // libostrel_native.so on Linux.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ostrel_native"));
}

bool NativeBridge::isInitialised() {
    return instance()._initialised;
}

void NativeBridge::ensureInitialised() const {
    if (!_initialised)
        throw StateError(QStringLiteral("NativeBridge has not been initialised; call NativeBridge.init first"));
}

QCoro::Task<> NativeBridge::init(QString libraryPath) {
    // Temporaries stay out of co_await expressions: GCC 12 may destroy them twice.
    const QString path = libraryPath.isEmpty() ? defaultLibraryPath() : libraryPath;
    auto initialising = instance().initialise(path);
    co_await std::move(initialising);
}

QCoro::Task<> NativeBridge::initialise(QString libraryPath) {
    if (_initialised)
        throw StateError(QStringLiteral("NativeBridge is already initialised"));
    // The flag stays set while the coroutine is suspended on initApp below, so a second init
    // arriving in that gap is turned away.
    if (_initialising)
        throw StateError(QStringLiteral("NativeBridge is already being initialised"));
    _initialising = true;
    // Clears the flag on every way out, including the exceptions below, so a failed attempt does
    // not block the next one.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{_initialising};

    // Loading and set-up are tracked apart. If initApp fails, _loaded stays true, and a retry goes
    // straight to initApp with the library already in place, without looking at libraryPath.
    if (!_loaded) {
        _library.setFileName(libraryPath);
        if (!_library.load())
            throw NativeException(QStringLiteral("cannot load the native support library: %1").arg(_library.errorString()));
        auto identity = reinterpret_cast<decltype(&ostrel_native_identity)>(_library.resolve("ostrel_native_identity"));
        auto setPost = reinterpret_cast<decltype(&ostrel_native_set_post)>(_library.resolve("ostrel_native_set_post"));
        auto call = reinterpret_cast<decltype(&ostrel_native_call)>(_library.resolve("ostrel_native_call"));
        if (!identity || !setPost || !call) {
            const QString path = _library.fileName();
            // _loaded is still false here, so a later init starts afresh and may name another
            // file.
            _library.unload();
            throw NativeException(QStringLiteral("the native support library %1 lacks its entry points").arg(path));
        }
        // Compared before post is handed over or any operation is issued, so a library with a
        // different interface gets no further than this one call.
        const quint64 theirs = identity();
        if (theirs != ostrel::native::kInterfaceIdentity) {
            const QString path = _library.fileName();
            _library.unload();
            throw StateError(QStringLiteral("the native support library %1 and the call layer are out of step "
                                            "(library interface %2, call layer interface %3)")
                                 .arg(path, QString::number(theirs, 16),
                                      QString::number(ostrel::native::kInterfaceIdentity, 16)));
        }
        // Must come before the first issue: without post the library could not deliver the result
        // awaited below.
        setPost(&NativeBridge::post, _context);
        _call = call;
        _loaded = true;
    }

    // Uses issue because call would throw: _initialised becomes true only after this has
    // succeeded.
    const auto ready = issue(Operation::initApp, QByteArray());
    co_await ready;
    _initialised = true;
}

SharedFuture<QByteArray> NativeBridge::call(Operation operation, const QByteArray &args) {
    ensureInitialised();
    return issue(operation, args);
}

SharedFuture<QByteArray> NativeBridge::issue(Operation operation, const QByteArray &args) {
    // Calls and streams draw on the same counter, so an id never stands for both.
    const quint64 id = _nextId++;
    SharedFuture<QByteArray> outcome;
    // Filed before the library is called, so the entry exists however soon the answer comes.
    _calls.insert(id, outcome);
    _call(id, static_cast<int32_t>(operation), reinterpret_cast<const uint8_t *>(args.constData()),
          static_cast<size_t>(args.size()));
    return outcome;
}

quint64 NativeBridge::openStream(StreamHandler handler) {
    const quint64 handle = _nextId++;
    // The handler goes in before the handle is marked live, so a post that is accepted has a
    // handler to reach.
    _streams.insert(handle, std::move(handler));
    std::lock_guard lock(_context->mutex);
    _context->liveStreams.insert(handle);
    return handle;
}

void NativeBridge::closeStream(quint64 handle) {
    // Items already queued for this handle are not recalled; receive finds no handler for them and
    // drops them. Closing twice does no harm.
    _streams.remove(handle);
    std::lock_guard lock(_context->mutex);
    _context->liveStreams.erase(handle);
}

void NativeBridge::failStream(quint64 handle, const std::exception_ptr &error) {
    // Works on a copy, since closeStream removes the stored handler before the last two notices
    // are sent. A stream already closed yields an empty function and is left alone.
    const auto handler = _streams.value(handle);
    if (!handler)
        return;
    closeStream(handle);
    try {
        // Rethrown only to sort it by type. A NativeException passes on its own message; other
        // standard exceptions are shortened by compactError. The text is encoded because the
        // handler expects the same bytes the library would post.
        std::rethrow_exception(error);
    } catch (const NativeException &e) {
        handler(OSTREL_POST_STREAM_ERROR, NativeCodec::encodeText(e.message()));
    } catch (const std::exception &e) {
        handler(OSTREL_POST_STREAM_ERROR, NativeCodec::encodeText(compactError(e)));
    }
    handler(OSTREL_POST_END, {});
}

int32_t NativeBridge::post(void *context, uint64_t handle, int32_t kind, const uint8_t *data, size_t length) {
    auto *ctx = static_cast<PostContext *>(context);
    std::lock_guard lock(ctx->mutex);
    NativeBridge *receiver = ctx->receiver;
    if (!receiver)
        return OSTREL_POST_UNLISTENED;
    const bool streamPost = kind == OSTREL_POST_ITEM || kind == OSTREL_POST_STREAM_ERROR || kind == OSTREL_POST_END;
    // Only stream posts are checked here, so the library learns at once that a closed stream has
    // no listener. Results and errors of calls always go through.
    if (streamPost && !ctx->liveStreams.count(handle))
        return OSTREL_POST_UNLISTENED;
    // The queued function runs after this one has returned, so it needs bytes of its own.
    QByteArray copy(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
    // Posted under the lock, so the loop sees the posts of all threads in the order they were made.
    QMetaObject::invokeMethod(
        receiver, [receiver, handle, kind, copy = std::move(copy)] { receiver->receive(handle, kind, copy); },
        Qt::QueuedConnection);
    return OSTREL_POST_ACCEPTED;
}

void NativeBridge::receive(quint64 handle, int kind, const QByteArray &data) {
    switch (kind) {
    case OSTREL_POST_RESULT:
        // take removes the entry as it hands over the future, so finished calls do not pile up.
        _calls.take(handle).complete(data);
        return;
    case OSTREL_POST_ERROR: {
        auto outcome = _calls.take(handle);
        try {
            outcome.fail(std::make_exception_ptr(NativeException(NativeCodec::decodeText(data))));
        } catch (...) {
            // Reached when the error text itself cannot be decoded; the caller then gets the
            // decoding failure rather than waiting for ever.
            outcome.fail(std::current_exception());
        }
        return;
    }
    default: {
        const auto handler = _streams.value(handle);
        if (!handler)
            return;
        // Closed before the handler hears of the end, so further posts for this handle are
        // refused. The local copy of the handler keeps it callable.
        if (kind == OSTREL_POST_END)
            closeStream(handle);
        handler(kind, data);
        return;
    }
    }
}

QCoro::Task<QString> evaluateScript(QString script, QString config) {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    QByteArray args = NativeCodec::encodeText(script);
    // The two texts are joined with no separator of their own, so script must stay first and
    // config second for the library to read them.
    args += NativeCodec::encodeText(config);
    const auto outcome = bridge.call(Operation::evaluateScript, args);
    const QByteArray result = co_await outcome;
    co_return NativeCodec::decodeText(result);
}

Stream<quint32> hotKeyEvents() {
    // No arguments of its own: callStream appends the stream handle, which is all the library
    // receives.
    return NativeBridge::instance().callStream<quint32>(Operation::hotKeyEvents, {}, &NativeCodec::decodeUInt32);
}

QCoro::Task<> initApp() {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    // Goes through call and so works only after init has finished; the first run during init is
    // issued directly by initialise.
    const auto outcome = bridge.call(Operation::initApp, QByteArray());
    co_await outcome;
}

Stream<QByteArray> restartIpcServer(QString path) {
    // The encoded path comes first and callStream adds the handle after it.
    return NativeBridge::instance().callStream<QByteArray>(Operation::restartIpcServer, NativeCodec::encodeText(path),
                                                           &NativeCodec::decodeBytes);
}

QCoro::Task<> sendIpcMessage(QByteArray message) {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    const QByteArray args = NativeCodec::encodeBytes(message);
    const auto outcome = bridge.call(Operation::sendIpcMessage, args);
    co_await outcome;
}

QCoro::Task<QList<HotKeyFailure>> setHotKeys(QList<HotKeySpec> specs) {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    const QByteArray args = NativeCodec::encodeHotKeySpecs(specs);
    const auto outcome = bridge.call(Operation::setHotKeys, args);
    const QByteArray result = co_await outcome;
    co_return NativeCodec::decodeHotKeyFailures(result);
}

QCoro::Task<> stopIpcServer() {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    const auto outcome = bridge.call(Operation::stopIpcServer, QByteArray());
    co_await outcome;
}

QCoro::Task<> closeIpcConnection(qint64 generation) {
    auto &bridge = NativeBridge::instance();
    bridge.ensureInitialised();
    ostrel::native::Writer w;
    // The sign is dropped for the wire: generations count up from 1, so the value is unchanged,
    // whereas -1 would become the largest 64-bit number.
    w.u64(static_cast<quint64>(generation));
    const QByteArray args = QByteArray::fromStdString(w.data());
    const auto outcome = bridge.call(Operation::closeIpcConnection, args);
    co_await outcome;
}
