/*
 * Holds the whole preference object in memory: reads are answered from that copy, while a change
 * builds a complete new object, writes it out and only then adopts it. open() checks the shape of
 * the file once, up front. The three mutators share save(), the one place after construction where
 * _values or _lastError changes, so memory does not run ahead of the file.
 */
#include "database/key_value_store.h"

#include "common/file_ext.h"
#include "models/value_codec.h"

std::shared_ptr<KeyValueStore> KeyValueStore::open(const QString &path) {
    const FileRead read = FileExt::readRegularFile(path, sizeLimit);
    switch (read.problem) {
    case FileRead::Problem::none:
        break;
    case FileRead::Problem::missing:
        // Nothing is written here; the file first appears with the first successful set.
        return std::shared_ptr<KeyValueStore>(new KeyValueStore(path, Json::object()));
    case FileRead::Problem::notRegular:
    case FileRead::Problem::tooLarge:
        // Refused like a damaged file, so it is set aside and a new store is begun.
        throw FormatException(QStringLiteral("preferences file is ") + read.error, path);
    case FileRead::Problem::unreadable:
        // A failed read says nothing about the content, so it gets another exception type than
        // damage does and a caller can tell the two apart.
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(path, read.error));
    }
    const QByteArray &bytes = read.bytes;
    Json values;
    try {
        // Zero bytes do not parse, so an empty file is refused, unlike a missing one.
        values = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception &error) {
        throw FormatException(QStringLiteral("preferences file is not JSON: %1").arg(QString::fromUtf8(error.what())), path);
    }
    if (!values.is_object())
        throw FormatException(QStringLiteral("preferences file does not hold an object"), path);
    for (auto it = values.begin(); it != values.end(); ++it) {
        // One bad value refuses the whole file: 3 and "3" pass, while 3.0, true, null and nested
        // values do not.
        if (!it->is_string() && !it->is_number_integer())
            throw FormatException(QStringLiteral("preference \"%1\" is neither text nor integer")
                                      .arg(QString::fromStdString(it.key())),
                                  path);
    }
    return std::shared_ptr<KeyValueStore>(new KeyValueStore(path, std::move(values)));
}

std::optional<QString> KeyValueStore::getString(const QString &key) const {
    const auto it = _values.find(key.toStdString());
    if (it == _values.end())
        return std::nullopt;
    if (!it->is_string())
        throw JsonTypeError(QStringLiteral("String"), value_detail::jsonTypeName(*it));
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> KeyValueStore::getInt(const QString &key) const {
    const auto it = _values.find(key.toStdString());
    if (it == _values.end())
        return std::nullopt;
    if (!it->is_number_integer())
        throw JsonTypeError(QStringLiteral("int"), value_detail::jsonTypeName(*it));
    return it->get<qint64>();
}

bool KeyValueStore::setString(const QString &key, const QString &value) {
    Json next = _values;
    next[key.toStdString()] = value.toStdString();
    return save(std::move(next));
}

bool KeyValueStore::setInt(const QString &key, qint64 value) {
    Json next = _values;
    next[key.toStdString()] = value;
    return save(std::move(next));
}

bool KeyValueStore::remove(const QString &key) {
    // Removing an absent key succeeds without a write and leaves _lastError as it was.
    if (!_values.contains(key.toStdString()))
        return true;
    Json next = _values;
    next.erase(key.toStdString());
    return save(std::move(next));
}

bool KeyValueStore::save(Json next) {
    try {
        FileExt::safeWriteAsBytes(_path, QByteArray::fromStdString(next.dump()));
    } catch (const FileSystemException &error) {
        _lastError = error.message();
        return false;
    } catch (const std::exception &error) {
        _lastError = compactError(error);
        return false;
    }
    // Must follow the write: both failure paths above return with _values untouched.
    _values = std::move(next);
    _lastError.clear();
    return true;
}
