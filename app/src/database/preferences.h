#pragma once

// The one access point to the key-value preference store that holds the settings tree ("config"),
// the stored-data version ("version"), the saved system DNS state ("system_dns_record"),
// the desktop proxy settings the user had before the client changed them ("system_proxy_record") and, until
// it is migrated, the legacy core settings patch ("dravo_config"). Every operation tolerates a
// store that never opened: reads give nothing and writes report failure, so the application runs
// on without saving.

#include "common/json.h"
#include "database/key_value_store.h"
#include "models/system_dns_record.h"
#include "models/config.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Preferences {
public:
    // Opens the platform store; throws when it cannot be read.
    using OpenStore = std::function<std::shared_ptr<KeyValueStore>()>;
    // A store file taken out of the way, and where it went (empty when it was deleted).
    struct DroppedFile {
        QString path;
        QString movedTo;
    };
    // Takes the store's files out of the way; runs on a thread of its own, so it logs nothing.
    using DropStore = std::function<QList<DroppedFile>()>;

    struct Options {
        OpenStore open;
        DropStore drop;
        std::chrono::milliseconds dropTimeout{5000};
    };

    // The store file at `path`, set aside (renamed, never deleted) by a rebuild. Opening removes
    // the temporary files of earlier writes that never replaced it.
    static Options fileOptions(const QStringList &paths);

    // Starts the opening at once: two attempts, then the files are set aside and a third is made.
    explicit Preferences(Options options);

    QCoro::Task<bool> isInit();
    QCoro::Task<bool> saveConfig(const Config &config);
    QCoro::Task<std::optional<Json>> getConfigMap();
    // 0 when absent; a value that is not a whole number fails with a StateError.
    QCoro::Task<qint64> getVersion();
    QCoro::Task<void> setVersion(int version);
    QCoro::Task<std::optional<Json>> getDravoConfigMap();
    QCoro::Task<void> clearDravoConfig();
    QCoro::Task<void> saveSystemDnsRecord(const SystemDnsRecord &record);
    QCoro::Task<std::optional<SystemDnsRecord>> getSystemDnsRecord();
    QCoro::Task<void> clearSystemDnsRecord();
    // The desktop proxy settings the user had before the client first changed them.
    QCoro::Task<void> saveSystemProxyRecord(const Json &record);
    QCoro::Task<std::optional<Json>> getSystemProxyRecord();
    QCoro::Task<void> clearSystemProxyRecord();
    // Sets the files aside and opens again; true when a store is available afterwards.
    QCoro::Task<bool> repair();

    // True once a rebuild took at least one file out of the way; never reset.
    bool rebuilt() const { return _rebuilt; }
    // Where the rebuilds of this process put the unreadable files.
    QStringList keptFiles() const { return _keptFiles; }
    bool ready() const { return _ready; }
    // Why the last write failed ("the preference store is not open" without a store).
    QString lastWriteError() const;

    // The synchronous forms behind the tasks.
    bool isInitNow() const { return static_cast<bool>(_store); }
    bool saveConfigNow(const Config &config);
    std::optional<Json> getConfigMapNow();
    qint64 getVersionNow();
    void setVersionNow(int version);
    std::optional<Json> getDravoConfigMapNow();
    void clearDravoConfigNow();
    void saveSystemDnsRecordNow(const SystemDnsRecord &record);
    std::optional<SystemDnsRecord> getSystemDnsRecordNow();
    void clearSystemDnsRecordNow();
    void saveSystemProxyRecordNow(const Json &record);
    std::optional<Json> getSystemProxyRecordNow();
    void clearSystemProxyRecordNow();
    bool repairNow();

private:
    void load();
    bool tryOpen();
    void dropStore();
    std::optional<Json> readObject(const QString &key, const char *operation);
    void write(bool written);

    Options _options;
    std::shared_ptr<KeyValueStore> _store;
    bool _ready = false;
    bool _rebuilt = false;
    QStringList _keptFiles;
};

// The process-wide store: the home directory's preferences file, opened on first use.
Preferences &preferences();
