/*
 * Turns the directories the platform reports into the concrete paths the application uses,
 * creating the home and private folders the first time they are needed. The other getters join
 * names onto homeDirPath() or privateDirPath(), so asking for a plain file path can create a
 * directory or throw AppException. Answers are cached under one non-recursive mutex, which must be
 * free before homeDirPath() or privateDirPath() is called. The socket functions at the end work
 * inside the private folder: leftovers are cleared first, then this process picks its own name.
 */
#include "common/app_path.h"

#include "common/clock.h"
#include "common/common_print.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/snowflake.h"
#include "common/string_ext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <QSet>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString join(const QString &dir, const QString &name) { return dir + QLatin1Char('/') + name; }
QString join(const QString &dir, QStringView name) { return join(dir, name.toString()); }

QString firstStandard(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location);
}

// Makes dir with owner-only access or accepts it when it is already a real directory of ours;
// tightens its mode when it is ours but open to others.
void ensurePrivateDirectory(const QString &dir) {
    const QByteArray path = QFile::encodeName(dir);
    // EEXIST is no failure here: the checks below decide whether what already stands at that name
    // is acceptable.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw AppException(QStringLiteral("Cannot create private folder %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link standing at this name fails the directory
    // test below instead of passing for its target.
    if (::lstat(path.constData(), &info) != 0)
        throw AppException(QStringLiteral("Cannot inspect private folder %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw AppException(QStringLiteral("Private folder %1 is not a directory owned by this user").arg(dir));
    // 0077 covers the group and other bits: mode 0755 leaves 0055 and is tightened, while 0700
    // leaves 0 and skips chmod.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        throw AppException(QStringLiteral("Cannot restrict private folder %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
}

// A runtime folder is used only when it is what it should be: an absolute path to a directory of
// this user that no one else can enter.
bool usableRuntimeDirectory(const QString &dir) {
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    struct stat info {};
    // A folder with wider access, such as 0755, is refused rather than tightened, and the caller
    // then falls back to the temporary directory. Unlike ensurePrivateDirectory, stat follows a
    // link and judges its target.
    return ::stat(QFile::encodeName(dir).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 0077) == 0;
}

} // namespace

DirectoryQueries DirectoryQueries::platform() {
    // The order must match the member order of DirectoryQueries. All five share one type, so the
    // compiler would accept two swapped entries.
    return {
        [] { return firstStandard(QStandardPaths::AppDataLocation); },
        [] { return firstStandard(QStandardPaths::TempLocation); },
        [] { return firstStandard(QStandardPaths::CacheLocation); },
        [] { return firstStandard(QStandardPaths::DownloadLocation); },
        [] { return qEnvironmentVariable("XDG_RUNTIME_DIR"); },
    };
}

AppPath::AppPath(DirectoryQueries queries) : _queries(std::move(queries)) {}

// The caller must hold _mutex, because the cache is read and written here without locking. An
// empty answer throws before the cache is set, so the next call asks the platform again.
QString AppPath::resolved(const std::function<QString()> &query, std::optional<QString> &cache, const char *what) const {
    if (cache)
        return *cache;
    const QString path = query ? query() : QString();
    if (path.isEmpty())
        throw AppException(QStringLiteral("The platform gives no %1 directory").arg(QLatin1String(what)));
    cache = QDir::cleanPath(QDir(path).absolutePath());
    return *cache;
}

QString AppPath::homeDirPath() const {
    std::lock_guard lock(_mutex);
    if (_home)
        return *_home;
    // A local cache is passed instead of _home, so that _home is filled only once the directory
    // exists. When creation throws, the next call starts over.
    std::optional<QString> home;
    const QString path = resolved(_queries.supportDirectory, home, "application support");
    try {
        FileExt::ensureDirectory(path);
    } catch (const FileSystemException &error) {
        throw AppException(QStringLiteral("Cannot create the home directory %1: %2").arg(path, error.message()));
    }
    // Profiles, scripts, the database and provider files hold secrets: whatever an older version or
    // another tool left open to others is closed once per process.
    for (const QString &failure : FileExt::restrictToOwner(path))
        commonPrint().log(QStringLiteral("Cannot restrict access to ") + failure, LogLevel::warning);
    _home = path;
    return path;
}

QString AppPath::databasePath() const { return join(homeDirPath(), databaseFileName); }
QString AppPath::profilesPath() const { return join(homeDirPath(), u"profiles"); }
QString AppPath::getProfilePath(qint64 id) const { return join(profilesPath(), QString::number(id) + QStringLiteral(".yaml")); }
QString AppPath::getProvidersRootPath() const { return join(profilesPath(), u"providers"); }

QString AppPath::getProviderDirPath(qint64 profileId, const QString &type) const {
    // The type becomes a folder name in the path, so nothing but these two values gets through.
    if (type != u"proxies" && type != u"rules")
        throw AppException(QStringLiteral("Unknown provider type: ") + type);
    return join(join(getProvidersRootPath(), QString::number(profileId)), type);
}

QString AppPath::scriptsDirPath() const { return join(homeDirPath(), u"scripts"); }
QString AppPath::getScriptPath(qint64 id) const { return join(scriptsDirPath(), QString::number(id) + QStringLiteral(".js")); }
QString AppPath::configFilePath() const { return join(homeDirPath(), configFileName); }
QString AppPath::lockFilePath() const { return join(homeDirPath(), lockFileName); }
QStringList AppPath::sharedPreferencesStorePaths() const { return {join(homeDirPath(), preferencesFileName)}; }

QString AppPath::cacheDirPath() const {
    std::lock_guard lock(_mutex);
    return resolved(_queries.cacheDirectory, _cache, "cache");
}

QString AppPath::privateDirPath() const {
    std::lock_guard lock(_mutex);
    if (_private)
        return *_private;
    const QString runtime = _queries.runtimeDirectory ? _queries.runtimeDirectory() : QString();
    // For user 1000 this gives, for example, /run/user/1000/Ostrel, or /tmp/Ostrel-1000 as the
    // fallback. The temporary directory is queried only in the second case, so a platform without
    // one fails only then.
    const QString dir = usableRuntimeDirectory(runtime)
        ? join(QDir::cleanPath(runtime), QStringLiteral("Ostrel"))
        : join(resolved(_queries.temporaryDirectory, _temporary, "temporary"), QStringLiteral("Ostrel-%1").arg(::getuid()));
    // The folder is remembered only after it passes; a throw leaves _private empty and the next
    // call checks again.
    ensurePrivateDirectory(dir);
    _private = dir;
    return dir;
}

QString AppPath::tempFilePath() const { return join(privateDirPath(), QStringLiteral("temp") + uniqueId()); }

QString AppPath::linkSocketPath() const {
    // Hashing the home path gives the same name on every start with that home directory. Cutting
    // the hash to 16 characters keeps the name within 32, which matters because a Unix socket
    // address holds only a short path.
    return join(privateDirPath(), QStringLiteral("OstrelLink_") + StringExt::toMd5(homeDirPath()).left(16) + QStringLiteral(".sock"));
}

QString AppPath::downloadDirPath() const {
    {
        // The inner block releases the lock before homeDirPath() takes the same mutex; holding it
        // across that call would deadlock.
        std::lock_guard lock(_mutex);
        if (!_downloads) {
            const QString path = _queries.downloadDirectory ? _queries.downloadDirectory() : QString();
            // An empty string is stored to mean "asked, none given", distinct from an unset
            // optional, so the platform is queried once.
            _downloads = path.isEmpty() ? QString() : QDir::cleanPath(path);
        }
        if (!_downloads->isEmpty())
            return *_downloads;
    }
    return homeDirPath();
}

QString AppPath::executableDirPath() const { return QCoreApplication::applicationDirPath(); }

QString AppPath::corePath() const { return join(executableDirPath(), coreExecutableName + executableExtension()); }

QString AppPath::logFileName() const {
    return QStringLiteral("Kyv_") + appClock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

void AppPath::ensureProviderDirs(qint64 profileId) const {
    for (const QString &type : {QStringLiteral("proxies"), QStringLiteral("rules")}) {
        FileExt::ensureDirectory(getProviderDirPath(profileId, type));
    }
}

namespace {
std::mutex queriesMutex;
std::optional<DirectoryQueries> pendingQueries;
} // namespace

// Only stores the queries. appPath() copies them while building its instance, so a later call
// leaves that instance unchanged.
void setDirectoryQueries(DirectoryQueries queries) {
    std::lock_guard lock(queriesMutex);
    pendingQueries = std::move(queries);
}

AppPath &appPath() {
    static AppPath instance([] {
        std::lock_guard lock(queriesMutex);
        return pendingQueries ? *pendingQueries : DirectoryQueries::platform();
    }());
    return instance;
}

namespace {

// The paths of the Unix sockets bound in this system, from its socket table; none when it cannot
// be read.
std::optional<QSet<QByteArray>> boundSocketPaths() {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSet<QByteArray> paths;
    table.readLine(); // the header
    while (!table.atEnd()) {
        // Num RefCount Protocol Flags Type St Inode Path
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // simplified() collapses the column padding, which puts the path at index 7. Unnamed
        // sockets have no such field, and abstract ones do not start with a slash, so both are
        // skipped.
        if (fields.size() >= 8 && fields.at(7).startsWith('/'))
            paths.insert(fields.at(7));
    }
    return paths;
}

// Nothing accepts a connection at the path.
bool refusesConnections(const QByteArray &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero. False means "not shown to be dead", so
    // the caller keeps the file; the same holds when no socket can be created.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only ECONNREFUSED counts as proof; other errors, such as denied access, leave the question
    // open. errno is read before close() can change it.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

} // namespace

QStringList removeStaleSockets(const QString &dir) {
    const std::optional<QSet<QByteArray>> bound = boundSocketPaths();
    if (!bound)
        return {};
    QStringList removed;
    // QDir::System is needed because Qt lists sockets as system files.
    const QStringList names = QDir(dir).entryList({QStringLiteral("Ostrel*.sock")}, QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(join(dir, name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
            continue;
        // Both tests must agree before a file is removed. The table shows a path as it was bound,
        // so a socket bound under a relative path is missed there but still answers the probe. The
        // table is asked first, which spares a listed socket a stray connection.
        if (bound->contains(path) || !refusesConnections(path))
            continue;
        if (::unlink(path.constData()) == 0)
            removed << QFile::decodeName(path);
    }
    return removed;
}

QString unixSocketPath() {
    static const QString path = [] {
        const QString dir = appPath().privateDirPath();
        // Runs before a number is drawn, so that names left behind by crashed runs are free again.
        const QStringList removed = removeStaleSockets(dir);
        if (!removed.isEmpty())
            commonPrint().log(QStringLiteral("Removed %1 stale socket(s): %2").arg(removed.size()).arg(removed.join(QStringLiteral(", "))));
        // A number whose socket exists belongs to another running client: the server would replace it.
        QString candidate;
        for (int attempt = 0; attempt < 20; ++attempt) {
            candidate = join(dir, QStringLiteral("OstrelSocket_%1.sock").arg(QRandomGenerator::global()->bounded(10000)));
            if (!QFileInfo::exists(candidate))
                break;
        }
        return candidate;
    }();
    return path;
}
