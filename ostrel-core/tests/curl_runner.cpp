/*
 * Runs curl as a child process and collects its output, exit code and time taken, while the
 * caller's event loop keeps running. Starting and finishing are separate, so that a test can act
 * during a transfer.
 */
#include "curl_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

QProcess *startCurl(const QStringList &args, const QString &netns) {
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Proxy settings of the machine would divert requests meant to go direct.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    process->setProcessEnvironment(env);
    // Kept on the process itself, so finishCurl can work out the elapsed time.
    process->setProperty("started", QDateTime::currentMSecsSinceEpoch());
    const QStringList curl = QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10")} + args;
    if (netns.isEmpty())
        process->start(QStringLiteral("curl"), curl);
    else
        process->start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--net=") + netns, QStringLiteral("curl")} + curl);
    return process;
}

CurlResult finishCurl(QProcess *process, int timeoutMs) {
    CurlResult result;
    const bool done = QTest::qWaitFor([process] { return process->state() == QProcess::NotRunning; }, timeoutMs);
    if (!done) {
        process->kill();
        process->waitForFinished(2000);
    }
    // A timeout or a crash gives -1, which sets both apart from curl's own exit codes.
    result.exitCode = done && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.body = process->readAllStandardOutput();
    result.error = process->readAllStandardError();
    result.elapsedMs = QDateTime::currentMSecsSinceEpoch() - process->property("started").toLongLong();
    // Ownership ends here: the pointer must not be used after this call.
    delete process;
    return result;
}

CurlResult runCurl(const QStringList &args, int timeoutMs, const QString &netns) {
    return finishCurl(startCurl(args, netns), timeoutMs);
}
