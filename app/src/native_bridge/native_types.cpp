/*
 * Translates between Qt values and the codec's byte messages. Each encoder fills a fresh Writer
 * and copies its data into a QByteArray. Each decoder hands a small reading lambda to decodeWhole,
 * which supplies the reader, checks that the message is used up and turns codec errors into
 * NativeException.
 */
#include "native_bridge/native_types.h"

#include <string_view>

namespace NativeCodec {

namespace codec = ostrel::native;

namespace {

// Borrows the bytes without copying, so the array must outlive the view and stay unchanged. The
// length is passed along, so zero bytes inside the data do not cut it short.
std::string_view view(const QByteArray &bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

QByteArray toByteArray(const std::string &bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

template <typename Fn>
auto decodeWhole(const QByteArray &data, Fn read) {
    try {
        codec::Reader reader(view(data));
        auto value = read(reader);
        // Must follow the read: bytes still left fail here, and the value already decoded is then
        // dropped instead of returned.
        reader.finish();
        return value;
    } catch (const codec::DecodeError &e) {
        throw NativeException(QStringLiteral("malformed data from the native library: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

QByteArray encodeText(const QString &text) {
    codec::Writer w;
    const QByteArray utf8 = text.toUtf8();
    w.text(view(utf8));
    return toByteArray(w.data());
}

QByteArray encodeBytes(const QByteArray &bytes) {
    codec::Writer w;
    w.bytes(view(bytes));
    return toByteArray(w.data());
}

QByteArray encodeHotKeySpecs(const QList<HotKeySpec> &specs) {
    std::vector<codec::HotKeySpec> out;
    out.reserve(specs.size());
    for (const auto &spec : specs) {
        codec::HotKeySpec s{spec.id, spec.key, {}};
        // Modifiers cross by number, so both enums must give a key the same value; shift, for one,
        // goes over as 5.
        for (auto m : spec.modifiers)
            s.modifiers.push_back(static_cast<codec::HotKeyModifier>(m));
        out.push_back(std::move(s));
    }
    codec::Writer w;
    w.hotKeySpecs(out);
    return toByteArray(w.data());
}

QString decodeText(const QByteArray &data) {
    return decodeWhole(data, [](codec::Reader &r) { return QString::fromStdString(r.text()); });
}

QByteArray decodeBytes(const QByteArray &data) {
    return decodeWhole(data, [](codec::Reader &r) { return toByteArray(r.bytes()); });
}

quint32 decodeUInt32(const QByteArray &data) {
    return decodeWhole(data, [](codec::Reader &r) { return r.u32(); });
}

QList<HotKeyFailure> decodeHotKeyFailures(const QByteArray &data) {
    return decodeWhole(data, [](codec::Reader &r) {
        QList<HotKeyFailure> failures;
        for (const auto &f : r.hotKeyFailures())
            failures.append({f.id, QString::fromStdString(f.message)});
        return failures;
    });
}

} // namespace NativeCodec
