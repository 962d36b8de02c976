#pragma once

#include <QByteArray>
#include <QStringList>

// Runs the real curl without blocking the event loop (the test's own servers keep serving).
struct CurlResult {
    int exitCode = -1;
    QByteArray body;
    QByteArray error;
    qint64 elapsedMs = 0;
};

class QProcess;

// netns: the path of a network namespace to run curl in (by nsenter), empty for this one.
CurlResult runCurl(const QStringList &args, int timeoutMs = 15000, const QString &netns = {});
// Starts curl and returns the running process; the caller waits for it with finishCurl.
QProcess *startCurl(const QStringList &args, const QString &netns = {});
CurlResult finishCurl(QProcess *process, int timeoutMs = 15000);
