#include "path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when absolute lies in a folder of the temporary folder that this user owns and no one
// else may enter: nobody else can have put the file (or a link to it) there.
bool inPrivateTemporaryFolder(const QString &absolute) {
    const QString temp = PathGuard::canonical(QDir::cleanPath(QDir::tempPath()));
    if (temp == QLatin1String("/"))
        return false;
    const QString path = PathGuard::canonical(absolute);
    if (!path.startsWith(temp + QLatin1Char('/')))
        return false;
    const QString below = path.mid(temp.size() + 1);
    const qsizetype slash = below.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash == below.size() - 1)
        return false;  // straight in the shared folder
    struct stat info {};
    const QByteArray folder = QFile::encodeName(temp + QLatin1Char('/') + below.left(slash));
    return ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0077) == 0;
}

} // namespace

// Canonical form of a path that may not exist yet: the deepest existing ancestor is resolved.
QString PathGuard::canonical(const QString &cleanAbsolute) {
    QString existing = cleanAbsolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return cleanAbsolute;
        rest = existing.mid(slash) + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
        if (existing == QLatin1String("/"))
            break;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    if (resolved.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        resolved.chop(1);
    return resolved + rest;
}

bool PathGuard::hasControlCharacter(const QString &path) {
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    }
    return false;
}

void PathGuard::setHome(const QString &home) {
    _home = QDir::cleanPath(QDir(home).absolutePath());
}

bool PathGuard::isInside(const QString &path, const QString &base) {
    const QString p = canonical(QDir::cleanPath(path));
    QString b = canonical(QDir::cleanPath(base));
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return p.startsWith(b) && p.size() > b.size();
}

QString PathGuard::resolve(const QString &path, QString *error) const {
    if (hasControlCharacter(path)) {
        if (error)
            *error = QStringLiteral("invalid path: it holds a control character");
        return {};
    }
    if (path.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("empty path");
        return {};
    }
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    if (_home.isEmpty()) {
        if (error)
            *error = QStringLiteral("relative path %1 before the home directory is set").arg(path);
        return {};
    }
    return QDir::cleanPath(_home + QLatin1Char('/') + path);
}

QString PathGuard::forWrite(const QString &path, QString *error) const {
    const QString absolute = resolve(path, error);
    if (absolute.isEmpty())
        return {};
    if (_home.isEmpty() || !isInside(absolute, _home)) {
        if (error)
            *error = QStringLiteral("path %1 is outside the home directory").arg(path);
        return {};
    }
    return absolute;
}

QString PathGuard::forRead(const QString &path, QString *error) const {
    const QString absolute = resolve(path, error);
    if (absolute.isEmpty())
        return {};
    if (!_home.isEmpty() && isInside(absolute, _home))
        return absolute;
    // The client's private folder (it validates text through files there): in the user's runtime
    // folder, or a private folder of the user's in the temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isInside(absolute, QDir::cleanPath(runtime) + QStringLiteral("/Ostrel")))
        return absolute;
    if (inPrivateTemporaryFolder(absolute))
        return absolute;
    if (error)
        *error = QStringLiteral("path %1 is outside the home directory").arg(path);
    return {};
}
