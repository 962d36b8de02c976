/*
 * Turns a secret into a text of three dot-separated parts and back by XOR-ing its UTF-8 bytes with
 * a random salt and a 16-byte table, and hands both directions to the record layer during static
 * initialisation. XOR undoes itself, so combine serves both ways. The table in use sits behind a
 * mutex, and each conversion works on its own copy of it. A text can be read back only under the
 * table it was written with, so setScrambleTable has to run before such values are loaded.
 */
#include "models/secret_scrambler.h"

#include "models/record.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringList>

#include <mutex>

namespace {

constexpr ScrambleTable kBuiltInTable = {0x5a, 0xc3, 0x1e, 0x97, 0x2b, 0xe4, 0x70, 0x0d,
                                         0xb8, 0x46, 0xf1, 0x63, 0x9c, 0x25, 0xda, 0x8f};
constexpr int kSaltSize = 16;

std::mutex tableMutex;
ScrambleTable currentTable = kBuiltInTable;

// Salt and table repeat every 16 bytes, so byte 16 meets salt[0] and table[0] again; salt must
// hold kSaltSize bytes. Input 0x41 with salt 0x10 and table byte 0x5a gives 0x0b, and 0x0b with
// the same two gives 0x41.
QByteArray combine(const QByteArray &input, const QByteArray &salt, const ScrambleTable &table) {
    QByteArray out(input.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < input.size(); ++i) {
        const auto k = static_cast<std::size_t>(i % kSaltSize);
        out[i] = static_cast<char>(static_cast<std::uint8_t>(input[i]) ^ static_cast<std::uint8_t>(salt[k]) ^ table[k]);
    }
    return out;
}

// Strict base64url (the standard alphabet is taken too; padding may be missing).
std::optional<QByteArray> decodePart(const QString &part) {
    QByteArray bytes = part.toLatin1();
    if (part.size() != bytes.size())
        return std::nullopt;
    // Without the abort flag Qt skips illegal characters and returns whatever is left, so damaged
    // text would pass as data.
    auto result = QByteArray::fromBase64Encoding(
        bytes, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        result = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            return std::nullopt;
    }
    return result.decoded;
}

} // namespace

const ScrambleTable &builtInScrambleTable() { return kBuiltInTable; }

ScrambleTable scrambleTable() {
    std::lock_guard lock(tableMutex);
    return currentTable;
}

void setScrambleTable(const ScrambleTable &table) {
    std::lock_guard lock(tableMutex);
    currentTable = table;
}

QString obfuscateSecret(const QString &secret) {
    if (secret.isEmpty())
        return {};
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    // fillRange counts 32-bit words: 16 / 4 = 4. kSaltSize must stay a multiple of 4, or the last
    // bytes remain uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltSize / 4);
    const QByteArray data = combine(secret.toUtf8(), salt, scrambleTable());
    // The base64url alphabet has no dot, so splitting at dots gives back exactly three parts.
    const auto options = QByteArray::Base64UrlEncoding;
    return QStringLiteral("v1.") + QString::fromLatin1(salt.toBase64(options)) + QLatin1Char('.')
        + QString::fromLatin1(data.toBase64(options));
}

QString deobfuscateSecret(const std::optional<QString> &stored) {
    if (!stored || stored->isEmpty())
        return {};
    const QStringList parts = stored->split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0] != QLatin1String("v1"))
        return *stored;
    const auto salt = decodePart(parts[1]);
    const auto data = decodePart(parts[2]);
    // The size check must come before combine, which indexes the salt up to byte 15.
    if (!salt || !data || salt->size() != kSaltSize)
        return {};
    const QByteArray plain = combine(*data, *salt, scrambleTable());
    // Stateless makes a sequence cut off at the end an error instead of saved state;
    // ConvertInitialBom keeps a leading U+FEFF as part of the secret.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode is lazy and runs on conversion to QString, so hasError has to be asked afterwards.
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return {};
    return text;
}

namespace {

QString unscrambleText(const QString &stored) { return deobfuscateSecret(stored); }

// Stored-secret fields of every record are written and read through this scrambler.
const bool registered = [] {
    registerSecretScrambler(&obfuscateSecret, &unscrambleText);
    return true;
}();

} // namespace
