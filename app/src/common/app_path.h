#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

// Where the platform keeps the application's directories. Each query answers a directory path or
// an empty text when the platform has none.
struct DirectoryQueries {
    std::function<QString()> supportDirectory;   // the home directory of all stored data
    std::function<QString()> temporaryDirectory; // holds the private per-user folder
    std::function<QString()> cacheDirectory;
    std::function<QString()> downloadDirectory;
    // The user's own runtime folder; when usable it holds the private folder in place of the
    // temporary directory.
    std::function<QString()> runtimeDirectory;

    // QStandardPaths: AppDataLocation, TempLocation, CacheLocation, DownloadLocation; the runtime
    // folder is $XDG_RUNTIME_DIR.
    static DirectoryQueries platform();
};

// Every path of the home directory and beside the executable. The home directory is created
// (mode 0700) the first time a path in it is asked for, so it exists before the lock file is
// taken. Paths take record ids as integers, so no outside text can steer them out of the home
// directory. A directory the platform cannot give fails every path that needs it.
class AppPath {
public:
    static constexpr QStringView databaseFileName = u"database.sqlite";
    static constexpr QStringView configFileName = u"config.yaml";
    static constexpr QStringView lockFileName = u"Ostrel.lock";
    static constexpr QStringView preferencesFileName = u"shared_preferences.json";
    static constexpr QStringView coreExecutableName = u"OstrelCore";

    explicit AppPath(DirectoryQueries queries);

    QString homeDirPath() const;
    QString databasePath() const;
    QString profilesPath() const;
    QString getProfilePath(qint64 id) const;
    QString getProvidersRootPath() const;
    // type: "proxies" or "rules".
    QString getProviderDirPath(qint64 profileId, const QString &type) const;
    QString scriptsDirPath() const;
    QString getScriptPath(qint64 id) const;
    QString configFilePath() const;
    QString lockFilePath() const;
    QStringList sharedPreferencesStorePaths() const;
    QString cacheDirPath() const;
    // A fresh name "temp<uniqueId>" in the private per-user folder, per call.
    QString tempFilePath() const;
    // The downloads directory, or the home directory when the platform has none.
    QString downloadDirPath() const;
    QString executableDirPath() const;
    QString executableExtension() const { return {}; }
    QString corePath() const;
    // "Kyv_<YYYY-MM-DD>.log" for the current local date.
    QString logFileName() const;

    // The private per-user folder (mode 0700, owned by us), made or checked on first use; it holds
    // the core's socket, the deep-link socket and temporary files. It is "<runtime folder>/Ostrel"
    // when the runtime folder is set and usable (absolute, a directory of this user closed to
    // others), else "<temporary directory>/Ostrel-<uid>": a name in the shared temporary directory
    // that another user could take first, so it serves only as the fallback. The host computes the
    // same folder by the same rule.
    QString privateDirPath() const;
    // Where a running instance listens for deep links handed over by later starts; one per home directory.
    QString linkSocketPath() const;

    // Creates the "proxies" and "rules" provider directories of a profile.
    void ensureProviderDirs(qint64 profileId) const;

private:
    QString resolved(const std::function<QString()> &query, std::optional<QString> &cache, const char *what) const;

    DirectoryQueries _queries;
    mutable std::mutex _mutex;
    mutable std::optional<QString> _home;
    mutable std::optional<QString> _temporary;
    mutable std::optional<QString> _cache;
    mutable std::optional<QString> _downloads;
    mutable std::optional<QString> _private;
};

// Replaces the directory queries of the process-wide AppPath; only before its first use.
void setDirectoryQueries(DirectoryQueries queries);

// The process-wide AppPath, created on first use.
AppPath &appPath();

// The socket the proxy core connects to: "OstrelSocket_<n>.sock" in the private folder, n random
// in 0..9999, chosen once per process (a restarted core uses the same path).
QString unixSocketPath();

// Removes the sockets ("Ostrel*.sock") of this user in dir that nothing listens on any more: left
// by runs that ended in a crash. A socket still bound by a process, or one that accepts a
// connection, stays; so does everything when the system's socket table cannot be read. Answers
// the removed paths.
QStringList removeStaleSockets(const QString &dir);
