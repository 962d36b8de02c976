#pragma once

#include <QString>

// Confines every path the core is given to its home directory; reads may also come from the
// client's private folder, where it validates text through temporary files: "$XDG_RUNTIME_DIR/Ostrel",
// or a folder in the temporary folder that belongs to this user and that no one else may enter
// (never a file anyone could have put straight into the shared temporary folder). Relative paths
// are taken relative to the home directory. Symbolic links are followed before the check.
class PathGuard {
public:
    void setHome(const QString &home);
    const QString &home() const { return _home; }
    bool hasHome() const { return !_home.isEmpty(); }

    // The confined absolute path, or an empty text with the reason in error.
    QString forWrite(const QString &path, QString *error) const;
    QString forRead(const QString &path, QString *error) const;

    // True when the text holds a NUL or another control character: the system would read such a
    // path as another one (cut at the NUL) than the checks saw, so it is refused before any of them.
    static bool hasControlCharacter(const QString &path);
    // True when path (absolute, cleaned) lies strictly below base after resolving links.
    static bool isInside(const QString &path, const QString &base);
    // The path with links resolved as far as it exists (the missing rest appended as it is).
    static QString canonical(const QString &cleanAbsolute);

private:
    QString resolve(const QString &path, QString *error) const;
    QString _home;
};
