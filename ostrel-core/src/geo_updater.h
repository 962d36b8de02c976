#pragma once

#include "downloader.h"
#include "geo_databases.h"
#include "json_util.h"
#include "path_guard.h"

#include <QHash>
#include <QObject>
#include <QTemporaryFile>
#include <QTimer>
#include <functional>

// Downloads the four geo databases from the configured addresses into the home directory,
// reporting each update as geoUpdate events (updating, then finished with skipped or error).
// A download replaces the file only once it opens in its format; the databases then reload it.
// On any failure the old file stays in place and in use.
class GeoUpdater : public QObject {
    Q_OBJECT

public:
    GeoUpdater(const PathGuard *paths, Downloader *downloader, GeoDatabases *databases, QObject *parent = nullptr);

    void configure(const Json &geoxUrl, bool autoUpdate, int intervalHours, const QString &userAgent);
    // type: "MMDB", "ASN", "GEOIP" or "GEOSITE" (also the lower-case keys); answers "" or the error.
    void update(const QString &type, std::function<void(QString)> done);

    static QString fileName(const QString &type);  // "GEOIP.metadb", "ASN.mmdb", "GEOIP.dat", "GEOSITE.dat"
    static QString canonicalType(const QString &type);  // "MMDB", "ASN", "GEOIP", "GEOSITE" or empty

Q_SIGNALS:
    void geoEvent(const Json &data);

private:
    void finish(const QString &type, bool skipped, const QString &error);
    // Checks the downloaded bytes in their file beside the target and moves them over it.
    QString install(const QString &type, const QString &path, QTemporaryFile &staged, bool *skipped);

    const PathGuard *_paths;
    Downloader *_downloader;
    GeoDatabases *_databases;
    Json _urls = Json::object();
    QString _userAgent;
    QTimer _auto;
    QHash<QString, std::vector<std::function<void(QString)>>> _running;
};
