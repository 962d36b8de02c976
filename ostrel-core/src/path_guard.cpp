#include "path_guard.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Canonical form of a path that may not exist yet: the deepest existing ancestor is resolved.
QString canonicalize(const QString &cleanAbsolute) {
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
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    if (canonical.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        canonical.chop(1);
    return canonical + rest;
}

} // namespace

void PathGuard::setHome(const QString &home) {
    _home = QDir::cleanPath(QDir(home).absolutePath());
}

bool PathGuard::isInside(const QString &path, const QString &base) {
    const QString p = canonicalize(QDir::cleanPath(path));
    QString b = canonicalize(QDir::cleanPath(base));
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return p.startsWith(b) && p.size() > b.size();
}

QString PathGuard::resolve(const QString &path, QString *error) const {
    if (path.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("empty path");
        return {};
    }
    if (path.contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("invalid path");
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
    if ((!_home.isEmpty() && isInside(absolute, _home)) || isInside(absolute, QDir::tempPath()))
        return absolute;
    // The client's private folder in the user's runtime folder (it validates text through files there).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isInside(absolute, QDir::cleanPath(runtime) + QStringLiteral("/Ostrel")))
        return absolute;
    if (error)
        *error = QStringLiteral("path %1 is outside the home directory").arg(path);
    return {};
}
