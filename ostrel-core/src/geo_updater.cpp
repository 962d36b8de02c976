/*
 * Fetches geo database files over the network and swaps them in for the local copies. Settings
 * arrive through configure, which fills the address table and arms the timer; the timer and
 * outside callers both enter through update. A request that passes the early checks is entered in
 * _running, goes to the downloader, and its answer runs through install and then finish, which
 * reports the outcome and releases the waiting callbacks. _running holds the callbacks per type,
 * so at most one download of a type is in flight. Without a prior configure no address is known
 * and update answers with an error.
 */
#include "geo_updater.h"

#include "core_log.h"
#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

namespace {

constexpr qint64 kMaxGeoBytes = 256LL * 1024 * 1024;
constexpr int kGeoTimeoutMs = 180000;
// A whole download, however steadily its bytes come: 256 MiB at about 150 KB/s.
constexpr int kGeoDeadlineMs = 30 * 60 * 1000;

// Whether the file at path holds exactly the staged bytes, read a block at a time.
bool sameContent(const QString &path, QFile &staged) {
    QFile existing(path);
    // The sizes are compared first, so a changed length costs no reading. The seek rewinds the
    // staged file, whose position may be anywhere after the download.
    if (existing.size() != staged.size() || !existing.open(QIODevice::ReadOnly) || !staged.seek(0))
        return false;
    constexpr qint64 kBlock = 1024 * 1024;
    while (!existing.atEnd()) {
        const QByteArray a = existing.read(kBlock);
        // An empty read before the end means the old file could not be read; it counts as
        // different, so the download goes on to be checked and installed.
        if (a.isEmpty() || staged.read(kBlock) != a)
            return false;
    }
    return true;
}

// Expects a canonical type: whatever is not matched falls through to "geosite", as it does to
// "GEOSITE.dat" in fileName.
QString urlKey(const QString &type) {
    if (type == QLatin1String("MMDB"))
        return QStringLiteral("mmdb");
    if (type == QLatin1String("ASN"))
        return QStringLiteral("asn");
    if (type == QLatin1String("GEOIP"))
        return QStringLiteral("geoip");
    return QStringLiteral("geosite");
}

} // namespace

GeoUpdater::GeoUpdater(const PathGuard *paths, Downloader *downloader, GeoDatabases *databases, QObject *parent)
    : QObject(parent), _paths(paths), _downloader(downloader), _databases(databases) {
    connect(&_auto, &QTimer::timeout, this, [this] {
        for (const QString &type : {QStringLiteral("MMDB"), QStringLiteral("ASN"), QStringLiteral("GEOIP"), QStringLiteral("GEOSITE")}) {
            // Types without an address are passed over quietly. The empty callback drops the
            // answer, but a download that fails after starting still shows up in geoEvent and the
            // log.
            if (_urls.contains(toStd(urlKey(type))))
                update(type, [](const QString &) {});
        }
    });
}

// Ignores case and outer spaces, so " Geo-IP " gives "GEOIP". An unknown name gives an empty
// string, which configure skips and update turns into an error.
QString GeoUpdater::canonicalType(const QString &raw) {
    const QString t = raw.trimmed().toLower();
    if (t == QLatin1String("mmdb"))
        return QStringLiteral("MMDB");
    if (t == QLatin1String("asn"))
        return QStringLiteral("ASN");
    if (t == QLatin1String("geoip") || t == QLatin1String("geo-ip"))
        return QStringLiteral("GEOIP");
    if (t == QLatin1String("geosite") || t == QLatin1String("geo-site"))
        return QStringLiteral("GEOSITE");
    return {};
}

QString GeoUpdater::fileName(const QString &type) {
    if (type == QLatin1String("MMDB"))
        return QStringLiteral("GEOIP.metadb");
    if (type == QLatin1String("ASN"))
        return QStringLiteral("ASN.mmdb");
    if (type == QLatin1String("GEOIP"))
        return QStringLiteral("GEOIP.dat");
    return QStringLiteral("GEOSITE.dat");
}

void GeoUpdater::configure(const Json &geoxUrl, bool autoUpdate, int intervalHours, const QString &userAgent) {
    // Starts from an empty table, so addresses left out of the new settings are forgotten. A
    // download already running keeps the address it began with.
    _urls = Json::object();
    if (geoxUrl.is_object()) {
        for (auto it = geoxUrl.begin(); it != geoxUrl.end(); ++it) {
            const QString type = canonicalType(toQ(it.key()));
            QString url;
            if (!type.isEmpty() && jsonScalarText(it.value(), url))
                _urls[toStd(urlKey(type))] = toStd(url);
        }
    }
    _userAgent = userAgent;
    // QTimer takes an int of milliseconds, so the product is formed in 64 bits and capped: 596
    // hours (2,145,600,000 ms) fits, 597 hours is cut to 2,147,483,647. Starting again restarts
    // the countdown, so the first automatic update comes a full interval after the latest
    // configure.
    if (autoUpdate && intervalHours > 0)
        _auto.start(int(qMin<qint64>(qint64(intervalHours) * 3600 * 1000, std::numeric_limits<int>::max())));
    else
        _auto.stop();
}

void GeoUpdater::update(const QString &rawType, std::function<void(QString)> done) {
    const QString type = canonicalType(rawType);
    if (type.isEmpty())
        return done(QStringLiteral("unknown geo database '%1'").arg(rawType));
    if (!_paths->hasHome())
        return done(QStringLiteral("the core is not initialised"));
    auto running = _running.find(type);
    // A second request for a type in progress joins the running download and gets its result.
    if (running != _running.end()) {
        running->push_back(std::move(done));
        return;
    }
    const QString url = jsonText(_urls.value(toStd(urlKey(type)), Json()));
    if (url.isEmpty())
        return done(QStringLiteral("no download address for %1").arg(type));
    QString pathError;
    const QString target = _paths->forWrite(fileName(type), &pathError);
    if (target.isEmpty())
        return done(pathError);
    // Registered before the event goes out, so a handler that calls update for the same type joins
    // this run instead of starting another. The refusals above return earlier and emit no event.
    _running[type].push_back(std::move(done));
    Q_EMIT geoEvent({{"type", toStd(type)}, {"updating", true}, {"skipped", false}, {"error", ""}});
    coreLog().info(QStringLiteral("updating %1 from %2").arg(type, Downloader::safeUrl(QUrl(url))));
    QPointer<GeoUpdater> self(this);
    Downloader::Request request;
    request.url = QUrl(url);
    request.userAgent = _userAgent;
    request.maxBytes = kMaxGeoBytes;
    request.timeoutMs = kGeoTimeoutMs;
    request.deadlineMs = kGeoDeadlineMs;
    request.target = target;
    _downloader->get(request, [self, type, target](Downloader::Result result) {
        // The answer may come after this object is destroyed; the QPointer is then null.
        if (!self)
            return;
        if (!result.error.isEmpty())
            return self->finish(type, false, result.error);
        // Checked before install, where an empty download would match an existing empty file and
        // be reported as up to date.
        if (result.file->size() == 0)
            return self->finish(type, false, QStringLiteral("%1 download is empty").arg(type));
        bool skipped = false;
        const QString error = self->install(type, target, *result.file, &skipped);
        self->finish(type, skipped, error);
    });
}

QString GeoUpdater::install(const QString &type, const QString &path, QTemporaryFile &staged, bool *skipped) {
    if (sameContent(path, staged)) {
        *skipped = true;
        return {};
    }
    // The new bytes, in a private file in the same folder, are opened as the database they claim
    // to be, and only then replace the old file in one rename.
    const QString problem = GeoDatabases::check(type, staged.fileName());
    if (!problem.isEmpty())
        return QStringLiteral("the downloaded %1 is not a valid %2 file: %3").arg(type, fileName(type), problem);
    QString error;
    if (!FileModes::replaceWith(staged, path, &error))
        return error;
    // Comes after the rename, so the next use opens the new file; a skipped or failed update
    // leaves the loaded one alone.
    _databases->reload(type);
    return {};
}

void GeoUpdater::finish(const QString &type, bool skipped, const QString &error) {
    Q_EMIT geoEvent({{"type", toStd(type)}, {"updating", false}, {"skipped", skipped}, {"error", toStd(error)}});
    if (!error.isEmpty())
        coreLog().error(QStringLiteral("%1 update failed: %2").arg(type, error));
    else
        coreLog().info(skipped ? QStringLiteral("%1 is already up to date").arg(type) : QStringLiteral("%1 updated").arg(type));
    // The list is taken out before the callbacks run, so one that calls update again starts a
    // fresh download and cannot alter the list being walked.
    const auto waiters = _running.take(type);
    for (const auto &w : waiters)
        w(error);
}
