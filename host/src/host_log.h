#pragma once

#include <QString>
#include <QtDebug>

// The host's own log lines go to standard error, which the desktop session files into the
// system log.
inline void hostLog(const QString &text) {
    qWarning().noquote() << QStringLiteral("Kyv_Access:") << text;
}
