#include "common/common_print.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace {
QMutex consoleMutex;
}

void CommonPrint::log(const QString &text, LogLevel level) {
    const QString line = QStringLiteral("[APP] ") + text;
    {
        QMutexLocker lock(&consoleMutex);
        if (_console) {
            _console(line);
        } else {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
            std::fflush(stderr);
        }
    }
    if (_sink)
        _sink(line, level);
}

void CommonPrint::setSink(Sink sink) { _sink = std::move(sink); }

void CommonPrint::setConsole(Console console) {
    QMutexLocker lock(&consoleMutex);
    _console = std::move(console);
}

CommonPrint &commonPrint() {
    static CommonPrint instance;
    return instance;
}
