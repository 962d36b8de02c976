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

CurlResult runCurl(const QStringList &args, int timeoutMs = 15000);
// Starts curl and returns the running process; the caller waits for it with finishCurl.
QProcess *startCurl(const QStringList &args);
CurlResult finishCurl(QProcess *process, int timeoutMs = 15000);
