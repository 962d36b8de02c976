#pragma once

#include "channel/method_channel.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>

class QProcess;

// The "wifi_ssid" channel: the name of the Wi-Fi network in use, read from NetworkManager with
// `nmcli -t` (the program at an injected absolute path, started directly with LC_ALL=C). Reads run
// one at a time, in the order asked. Reading the name needs no permission on this desktop, so
// both permission methods answer "granted" (0).
class WifiSsidService : public QObject {
    Q_OBJECT

public:
    static inline const QString defaultNmcli = QStringLiteral("/usr/bin/nmcli");

    explicit WifiSsidService(ChannelEndpoint &endpoint, QString nmcli = defaultNmcli, QObject *parent = nullptr);
    ~WifiSsidService() override;

    // The SSID of the active Wi-Fi connection in `nmcli -t -f ACTIVE,SSID device wifi list`
    // output, or absent. Terse output escapes ':' and '\' with a backslash.
    static std::optional<QString> parseActiveSsid(const QString &output);

    // How long one read may take before nmcli is killed and the read answers nil; tests shorten it.
    void setReadTimeout(std::chrono::milliseconds timeout) { _readTimeout = timeout; }

private:
    void startNext();
    void finish(std::optional<QString> ssid);

    MethodChannel _channel;
    QString _nmcli;
    std::deque<MethodResult> _pending;
    QProcess *_process = nullptr;
    // A hung nmcli must not hold every later read.
    std::chrono::milliseconds _readTimeout = std::chrono::seconds(10);
};
