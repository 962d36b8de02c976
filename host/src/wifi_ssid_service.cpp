/*
 * Answers calls on the channel by running nmcli as a child process and picking the active
 * network's name from its output. A request joins _pending, startNext() launches a process for the
 * front one, and finish() answers that one, drops the process and launches the next. _process
 * doubles as the busy flag: while it is set, a new request just waits in the queue. Failure,
 * timeout and "no active network" end alike, as a success without a value.
 */
#include "wifi_ssid_service.h"

#include "channel/channel_names.h"
#include "host_log.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

constexpr int permissionGranted = 0;

// Splits one terse line at its unescaped colons, undoing the escapes.
QStringList splitTerse(const QString &line) {
    // Starts with one empty field, so an empty line gives one field and "yes:" gives two, the
    // second empty. A backslash that ends the line has nothing to escape and is kept as text.
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            fields.last() += line.at(++i);
        } else if (c == QLatin1Char(':')) {
            fields.append(QString());
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

} // namespace

WifiSsidService::WifiSsidService(ChannelEndpoint &endpoint, QString nmcli, QObject *parent)
    : QObject(parent), _channel(endpoint, ChannelNames::wifiSsid), _nmcli(std::move(nmcli)) {
    _channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
        if (call.method == QLatin1String("getSsid")) {
            _pending.push_back(result);
            if (!_process)
                startNext();
        } else if (call.method == QLatin1String("checkPermission")
                   || call.method == QLatin1String("requestPermission")) {
            result.success(permissionGranted);
        } else {
            result.notImplemented();
        }
    });
}

WifiSsidService::~WifiSsidService() {
    // The handler and the signal lambdas capture this, so both are cut off before the kill;
    // otherwise waitForFinished() could deliver finished() into an object being destroyed.
    _channel.setMethodCallHandler({});
    if (_process) {
        _process->disconnect(this);
        _process->kill();
        _process->waitForFinished(1000);
    }
}

std::optional<QString> WifiSsidService::parseActiveSsid(const QString &output) {
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // "yes:Cafe\:5" splits into "yes" and "Cafe:5"; an unescaped second colon would give three
        // fields and the line would be passed over. A hidden network has an empty name and is
        // skipped too.
        const QStringList fields = splitTerse(line.trimmed());
        if (fields.size() == 2 && fields.at(0) == QLatin1String("yes") && !fields.at(1).isEmpty())
            return fields.at(1);
    }
    return std::nullopt;
}

void WifiSsidService::startNext() {
    if (_pending.empty())
        return;
    _process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Untranslated output, with names in UTF-8 (the C locale may print non-ASCII as "?").
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    _process->setProcessEnvironment(environment);
    _process->setProgram(_nmcli);
    _process->setArguments({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("ACTIVE,SSID"),
                            QStringLiteral("device"), QStringLiteral("wifi"), QStringLiteral("list"),
                            QStringLiteral("--rescan"), QStringLiteral("no")});
    // The output is read before finish(), which clears _process. The exit status is checked as
    // well because the exit code means nothing after a crash.
    connect(_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        const QString output = QString::fromUtf8(_process->readAllStandardOutput());
        if (status != QProcess::NormalExit || exitCode != 0) {
            hostLog(QStringLiteral("wifi_ssid: nmcli exited with %1").arg(exitCode));
            finish(std::nullopt);
        } else {
            finish(parseActiveSsid(output));
        }
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that failed to start emits no finished(), so the read has to end here. After a
        // crash finished() does follow and ends it there.
        if (error != QProcess::FailedToStart && error != QProcess::Timedout)
            return;
        hostLog(QStringLiteral("wifi_ssid: cannot run %1: %2").arg(_nmcli, _process->errorString()));
        if (error == QProcess::Timedout)
            _process->kill();
        finish(std::nullopt);
    });
    if (!_nmcli.startsWith(QLatin1Char('/'))) {
        hostLog(QStringLiteral("wifi_ssid: nmcli path is not absolute: %1").arg(_nmcli));
        finish(std::nullopt);
        return;
    }
    // start() can report a failure synchronously, and finish() then replaces or clears _process,
    // hence the local copy to compare with.
    QProcess *process = _process;
    process->start(QIODevice::ReadOnly);
    // A start that failed at once has already finished this read (and may have begun the next,
    // which arms its own timer): there is nothing to watch.
    if (_process != process)
        return;
    QTimer::singleShot(_readTimeout, process, [this, process] {
        if (_process == process && process->state() != QProcess::NotRunning) {
            hostLog(QStringLiteral("wifi_ssid: nmcli did not answer in time"));
            process->disconnect(this);
            process->kill();
            finish(std::nullopt);
        }
    });
}

void WifiSsidService::finish(std::optional<QString> ssid) {
    if (!_process)
        return;
    // This runs inside the process's own signals, so the object is released with deleteLater() and
    // not deleted on the spot.
    _process->disconnect(this);
    _process->deleteLater();
    _process = nullptr;
    if (!_pending.empty()) {
        const MethodResult result = _pending.front();
        _pending.pop_front();
        ssid ? result.success(*ssid) : result.success();
    }
    startNext();
}
