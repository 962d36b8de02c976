#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ostrel_native_codec.h>

// The modifier keys of a hotkey; the number is what the library receives.
enum class HotKeyModifier : quint32 { alt = 0, capsLock = 1, control = 2, fn = 3, meta = 4, shift = 5 };

// One wanted global hotkey. `key` is the key number of the hotkey setting: an X keysym, which for
// Latin-1 characters equals the toolkit's key code ("A" is 65), or the toolkit's code of a function
// or navigation key (Qt::Key_F1 and so on).
struct HotKeySpec {
    quint32 id = 0;
    quint32 key = 0;
    QList<HotKeyModifier> modifiers;
    bool operator==(const HotKeySpec &) const = default;
};

// A hotkey that could not be registered.
struct HotKeyFailure {
    quint32 id = 0;
    QString message;
    bool operator==(const HotKeyFailure &) const = default;
};

// An error reported by the native library: its text form is the library's text.
class NativeException : public AppException {
public:
    explicit NativeException(QString message) : AppException(std::move(message)) {}
    QString toString() const override { return _message; }
    QString typeName() const override { return QStringLiteral("NativeException"); }
};

// Conversions between the call layer's values and the library's byte codec.
namespace NativeCodec {

QByteArray encodeText(const QString &text);
QByteArray encodeBytes(const QByteArray &bytes);
QByteArray encodeHotKeySpecs(const QList<HotKeySpec> &specs);

// Each reads one whole message and fails with a NativeException on malformed data (bytes left
// over, a short message, invalid UTF-8).
QString decodeText(const QByteArray &data);
QByteArray decodeBytes(const QByteArray &data);
quint32 decodeUInt32(const QByteArray &data);
QList<HotKeyFailure> decodeHotKeyFailures(const QByteArray &data);

} // namespace NativeCodec
