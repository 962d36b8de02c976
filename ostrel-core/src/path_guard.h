#pragma once

#include <QString>

// Confines every path the core is given to its home directory; reads may also come from the
// temporary folder and from the client's private folder "$XDG_RUNTIME_DIR/Ostrel" (the client
// validates text through temporary files there). Relative paths are taken
// relative to the home directory. Symbolic links are followed before the check.
class PathGuard {
public:
    void setHome(const QString &home);
    const QString &home() const { return _home; }
    bool hasHome() const { return !_home.isEmpty(); }

    // The confined absolute path, or an empty text with the reason in error.
    QString forWrite(const QString &path, QString *error) const;
    QString forRead(const QString &path, QString *error) const;

    // True when path (absolute, cleaned) lies strictly below base after resolving links.
    static bool isInside(const QString &path, const QString &base);

private:
    QString resolve(const QString &path, QString *error) const;
    QString _home;
};
