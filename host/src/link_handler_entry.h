#pragma once

#include <QString>

// The application's own desktop entry, $XDG_DATA_HOME/applications/<desktopFileName>.desktop: it
// names this executable as the handler of "kyv:" links, so a link opened in a browser starts the
// client with the link as its argument (or hands the link to the client that runs).
namespace LinkHandlerEntry {

inline const QString scheme = QStringLiteral("kyv");

QString entryPath();
// The entry's text for the executable.
QString text(const QString &executablePath);
// Writes the entry unless it already reads so; false (logged) when it cannot be written.
bool install(const QString &executablePath);

} // namespace LinkHandlerEntry
