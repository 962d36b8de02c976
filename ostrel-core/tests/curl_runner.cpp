#include "curl_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

QProcess *startCurl(const QStringList &args) {
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    process->setProcessEnvironment(env);
    process->setProperty("started", QDateTime::currentMSecsSinceEpoch());
    process->start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10")} + args);
    return process;
}

CurlResult finishCurl(QProcess *process, int timeoutMs) {
    CurlResult result;
    const bool done = QTest::qWaitFor([process] { return process->state() == QProcess::NotRunning; }, timeoutMs);
    if (!done) {
        process->kill();
        process->waitForFinished(2000);
    }
    result.exitCode = done && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.body = process->readAllStandardOutput();
    result.error = process->readAllStandardError();
    result.elapsedMs = QDateTime::currentMSecsSinceEpoch() - process->property("started").toLongLong();
    delete process;
    return result;
}

CurlResult runCurl(const QStringList &args, int timeoutMs) { return finishCurl(startCurl(args), timeoutMs); }
