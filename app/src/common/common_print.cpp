/*
 * Writes each line to the console, then passes it to the sink: directly on the sink's own thread,
 * otherwise through a call queued on _sinkContext. One mutex guards the console writer, another
 * the sink and its context, and log() releases the first before taking the second.
 */
#include "common/common_print.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <cstdio>

namespace {
QMutex consoleMutex;
}

CommonPrint::CommonPrint() = default;

CommonPrint::~CommonPrint() {
    // Lines still on their way are dropped with the context that would receive them.
    QMutexLocker lock(&_sinkMutex);
    _sink = nullptr;
    // An object of another thread is left for that thread's event loop to delete, since it may be
    // receiving events there.
    if (_sinkContext && _sinkContext->thread() != QThread::currentThread())
        _sinkContext.release()->deleteLater();
}

void CommonPrint::log(const QString &text, LogLevel level) {
    const QString line = QStringLiteral("[APP] ") + text;
    {
        QMutexLocker lock(&consoleMutex);
        if (_console) {
            // Runs with consoleMutex held, so a console writer must not log itself.
            _console(line);
        } else {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
            std::fflush(stderr);
        }
    }
    QMutexLocker lock(&_sinkMutex);
    if (!_sink)
        return;
    if (_sinkContext->thread() == QThread::currentThread()) {
        // The sink is copied and called unlocked, so it may log or replace the sink without
        // deadlocking.
        const Sink sink = _sink;
        lock.unlock();
        sink(line, level);
        return;
    }
    // Posted while the lock is held, so lines from several threads arrive in the order logged.
    QMetaObject::invokeMethod(
        _sinkContext.get(), [this, line, level] { deliverHandedOver(line, level); }, Qt::QueuedConnection);
}

void CommonPrint::deliverHandedOver(const QString &line, LogLevel level) {
    QMutexLocker lock(&_sinkMutex);
    if (!_sink)
        return; // detached meanwhile
    const Sink sink = _sink;
    lock.unlock();
    sink(line, level);
}

void CommonPrint::setSink(Sink sink) {
    QMutexLocker lock(&_sinkMutex);
    // The context takes the thread that creates it, so installing a sink from a different thread
    // needs a new one.
    if (sink && (!_sinkContext || _sinkContext->thread() != QThread::currentThread())) {
        if (_sinkContext)
            _sinkContext.release()->deleteLater();
        _sinkContext = std::make_unique<QObject>();
    }
    _sink = std::move(sink);
}

bool CommonPrint::attached() const {
    QMutexLocker lock(&_sinkMutex);
    return static_cast<bool>(_sink);
}

void CommonPrint::setConsole(Console console) {
    QMutexLocker lock(&consoleMutex);
    _console = std::move(console);
}

CommonPrint &commonPrint() {
    static CommonPrint instance;
    return instance;
}
