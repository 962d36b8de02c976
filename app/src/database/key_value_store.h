#pragma once

#include "common/json.h"

#include <QString>

#include <memory>
#include <optional>

// The key-value preference store: texts and integers by key in one small JSON object file, written
// whole and atomically with owner-only access after every change (the settings it holds include
// scrambled secrets). A missing file is an empty store; a file that cannot be read, or that does
// not hold a JSON object of texts and integers, fails the opening.
class KeyValueStore {
public:
    // The largest file read as a store; a larger one is refused like a damaged one.
    static constexpr qint64 sizeLimit = 16LL * 1024 * 1024;

    // Throws FileSystemException or FormatException when the file cannot be used.
    static std::shared_ptr<KeyValueStore> open(const QString &path);

    // Absent when the key is missing; a value of the other kind fails with JsonTypeError.
    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;

    // Each answers whether the file was written; the store keeps its old content when not.
    bool setString(const QString &key, const QString &value);
    bool setInt(const QString &key, qint64 value);
    bool remove(const QString &key);

    const QString &path() const { return _path; }
    // Why the last write failed.
    const QString &lastError() const { return _lastError; }

private:
    KeyValueStore(QString path, Json values) : _path(std::move(path)), _values(std::move(values)) {}
    bool save(Json next);

    QString _path;
    Json _values;
    QString _lastError;
};
