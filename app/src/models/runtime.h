#pragma once

// Records held while the core runs: log lines, connections, proxy groups with their delay order,
// traffic amounts, the public-IP answer and small results passed between views and helpers.

#include "common/num_ext.h"
#include "enum/enum.h"
#include "models/dravo_config.h"
#include "models/record.h"

// A log line of the core or of the application; stamped with the local time when made or read.
struct Log {
    LogLevel logLevel = LogLevel::info;
    QString payload;
    QString dateTime = currentStamp();

    // A line of the application: level info, that payload, stamped now.
    static Log app(const QString &payload);
    // The local wall-clock time as "YYYY-MM-DD HH:MM:SS".
    static QString currentStamp();

    OSTREL_RECORD(Log,
                  OSTREL_FIELD(logLevel).key("LogLevel"),
                  OSTREL_FIELD(payload).key("Payload"),
                  OSTREL_FIELD(dateTime).writeOnly())
};
OSTREL_RECORD_EXTERN(Log);

struct LogsState {
    QList<Log> logs;
    QList<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    OSTREL_RECORD(LogsState,
                  OSTREL_FIELD(logs),
                  OSTREL_FIELD(keywords),
                  OSTREL_FIELD(query),
                  OSTREL_FIELD(autoScrollToEnd))
};
OSTREL_RECORD_EXTERN(LogsState);

namespace LogsStateExt {
// The lines of the selected levels whose payload or level name holds the query.
QList<Log> list(const LogsState &state);
// Whether one line is shown; lowerQuery is the query in lower case.
bool matches(const Log &log, const QList<QString> &keywords, const QString &lowerQuery);
} // namespace LogsStateExt

// Addresses and origin of a connection, as the core reports them.
struct Metadata {
    qint64 uid = 0;
    QString network;
    QString sourceIP;
    QString sourcePort;
    QString destinationIP;
    QString destinationPort;
    QString host;
    std::optional<DnsMode> dnsMode;
    QString process;
    QString processPath;
    QString remoteDestination;
    QList<QString> sourceGeoIP;
    QList<QString> destinationGeoIP;
    QString destinationIPASN;
    QString sourceIPASN;
    QString specialRules;
    QString specialProxy;

    OSTREL_RECORD(Metadata,
                  OSTREL_FIELD(uid),
                  OSTREL_FIELD(network),
                  OSTREL_FIELD(sourceIP),
                  OSTREL_FIELD(sourcePort),
                  OSTREL_FIELD(destinationIP),
                  OSTREL_FIELD(destinationPort),
                  OSTREL_FIELD(host),
                  OSTREL_FIELD(dnsMode),
                  OSTREL_FIELD(process),
                  OSTREL_FIELD(processPath),
                  OSTREL_FIELD(remoteDestination),
                  OSTREL_FIELD(sourceGeoIP),
                  OSTREL_FIELD(destinationGeoIP),
                  OSTREL_FIELD(destinationIPASN),
                  OSTREL_FIELD(sourceIPASN),
                  OSTREL_FIELD(specialRules),
                  OSTREL_FIELD(specialProxy))
};
OSTREL_RECORD_EXTERN(Metadata);

// One connection of the core.
struct TrackerInfo {
    QString id;
    qint64 upload = 0;
    qint64 download = 0;
    QDateTime start;
    Metadata metadata;
    QList<QString> chains;
    QString rule;
    QString rulePayload;
    std::optional<qint64> downloadSpeed;
    std::optional<qint64> uploadSpeed;

    OSTREL_RECORD(TrackerInfo,
                  OSTREL_FIELD(id).required(),
                  OSTREL_FIELD(upload),
                  OSTREL_FIELD(download),
                  OSTREL_FIELD(start).required(),
                  OSTREL_FIELD(metadata).required(),
                  OSTREL_FIELD(chains).required(),
                  OSTREL_FIELD(rule).required(),
                  OSTREL_FIELD(rulePayload).required(),
                  OSTREL_FIELD(downloadSpeed),
                  OSTREL_FIELD(uploadSpeed))
};
OSTREL_RECORD_EXTERN(TrackerInfo);

namespace TrackerInfoExt {
// "tcp://host/ip:443": network, host and destination address (each once), port.
QString desc(const TrackerInfo &info);
} // namespace TrackerInfoExt

struct TrackerInfosState {
    QList<TrackerInfo> trackerInfos;
    QList<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;

    OSTREL_RECORD(TrackerInfosState,
                  OSTREL_FIELD(trackerInfos),
                  OSTREL_FIELD(keywords),
                  OSTREL_FIELD(query),
                  OSTREL_FIELD(autoScrollToEnd))
};
OSTREL_RECORD_EXTERN(TrackerInfosState);

namespace TrackerInfosStateExt {
// The connections tagged with every keyword (chain or process) that match the query.
QList<TrackerInfo> list(const TrackerInfosState &state);
// Whether one connection is shown; lowerQuery is the query in lower case, untrimmed.
bool matches(const TrackerInfo &info, const QList<QString> &keywords, const QString &lowerQuery);
} // namespace TrackerInfosStateExt

namespace runtime_detail {
// Group types as the core spells them, in any case and with the aliases ("Selector", "URLTest").
GroupType readGroupType(const Json &json);
} // namespace runtime_detail

// A proxy group for display, read from the core's entry for the group.
struct Group {
    GroupType type = GroupType::Selector;
    QList<Proxy> all;
    std::optional<QString> now;
    std::optional<bool> hidden;
    std::optional<QString> testUrl;
    QString icon;
    QString name;

    OSTREL_RECORD(Group,
                  OSTREL_FIELD(type).required().read(&runtime_detail::readGroupType),
                  OSTREL_FIELD(all),
                  OSTREL_FIELD(now),
                  OSTREL_FIELD(hidden),
                  OSTREL_FIELD(testUrl),
                  OSTREL_FIELD(icon),
                  OSTREL_FIELD(name).required())
};
OSTREL_RECORD_EXTERN(Group);

namespace GroupExt {
// The member shown as selected: for groups whose member the core picks, the stored selection
// first; otherwise the core's current member first.
QString getCurrentSelectedName(const Group &group, const QString &selected);
} // namespace GroupExt

namespace GroupsExt {
std::optional<Group> getGroup(const QList<Group> &groups, const QString &name);
} // namespace GroupsExt

// Sort key of a proxy in a delay-sorted group: delay > 0 measured, 0 none yet, < 0 failed.
struct DelayState {
    qint64 delay = 0;
    bool group = false;

    OSTREL_RECORD(DelayState,
                  OSTREL_FIELD(delay),
                  OSTREL_FIELD(group))
};
OSTREL_RECORD_EXTERN(DelayState);

namespace DelayStateExt {
// Measured delays first (smaller first), then untested, then failed; groups before proxies.
int compareTo(const DelayState &a, const DelayState &b);
} // namespace DelayStateExt

// Traffic amounts in bytes (per second for a rate); numbers are kept as the core sends them.
struct Traffic {
    double up = 0;
    double down = 0;

    OSTREL_RECORD(Traffic,
                  OSTREL_FIELD(up),
                  OSTREL_FIELD(down))
};
OSTREL_RECORD_EXTERN(Traffic);

namespace TrafficShowExt {
// The number followed directly by its unit.
QString show(const NumExt::TrafficShow &show);
} // namespace TrafficShowExt

namespace TrafficExt {
double speed(const Traffic &traffic);
// "↑ 1.5KB/s   ↓ 2MB/s"
QString speedText(const Traffic &traffic);
// Two lines for the tray: "2 KB/s\n3 MB/s"
QString trayTitle(const Traffic &traffic);
// "1.5KB ↑ 2MB ↓"
QString desc(const Traffic &traffic);
} // namespace TrafficExt

// The answer of the public-IP check.
struct IpInfo {
    QString ip;
    QString countryCode;

    // Readers of the four answer shapes; each needs both keys as texts, else FormatException
    // "invalid json".
    static IpInfo fromIpCountryJson(const Json &json);     // "ip", "country"
    static IpInfo fromIpCountryCodeJson(const Json &json); // "ip", "country_code"
    static IpInfo fromQueryCountryCodeJson(const Json &json); // "query", "countryCode"
    static IpInfo fromIpCcJson(const Json &json);          // "ip", "cc"

    OSTREL_RECORD(IpInfo,
                  OSTREL_FIELD(ip),
                  OSTREL_FIELD(countryCode))
};
OSTREL_RECORD_EXTERN(IpInfo);

// The outcome of a request of the HTTP helpers.
template <typename T>
struct Result {
    std::optional<T> data;
    ResultType type = ResultType::success;
    QString message;

    static Result success(T value) { return Result{.data = std::move(value), .type = ResultType::success}; }
    static Result error(QString text) { return Result{.type = ResultType::error, .message = std::move(text)}; }

    OSTREL_GENERIC_RECORD(Result, T,
                          OSTREL_FIELD(data),
                          OSTREL_FIELD(type),
                          OSTREL_FIELD(message))
};

struct FileInfo {
    qint64 size = 0;
    std::optional<QDateTime> lastModified;

    OSTREL_RECORD(FileInfo,
                  OSTREL_FIELD(size),
                  OSTREL_FIELD(lastModified))
};
OSTREL_RECORD_EXTERN(FileInfo);

namespace FileInfoFileExt {
// Size and last change of a file; absent when it does not exist. A modification time that cannot
// be read or lies before 1971 is left absent.
std::optional<FileInfo> getFileInfo(const QString &path);
} // namespace FileInfoFileExt

// A failed update of a profile or provider, reported with the others at the end.
struct UpdatingMessage {
    QString label;
    QString message;

    OSTREL_RECORD(UpdatingMessage,
                  OSTREL_FIELD(label),
                  OSTREL_FIELD(message))
};
OSTREL_RECORD_EXTERN(UpdatingMessage);

// An installed application offered by access control; never filled on desktop systems.
struct Package {
    QString packageName;
    QString label;

    OSTREL_RECORD(Package,
                  OSTREL_FIELD(packageName),
                  OSTREL_FIELD(label))
};
OSTREL_RECORD_EXTERN(Package);
