/*
 * Supplies the behaviour of the runtime records: filtering logs and connections, choosing a
 * group's shown selection, ordering delays, formatting traffic and reading IP lookups and file
 * details. The functions work on the records passed in and keep no state of their own; the clock
 * and the file system are the outside sources read here. Both list() functions lowercase the query
 * once and leave the decision on each entry to the matching matches(), keeping the original order.
 */
#include "models/runtime.h"

#include "common/clock.h"
#include "common/date_time_ext.h"

#include <QFileInfo>

Log Log::app(const QString &payload) { return Log{.logLevel = LogLevel::info, .payload = payload}; }

QString Log::currentStamp() { return DateTimeExtension::showFull(appClock().now().toLocalTime()); }

bool LogsStateExt::matches(const Log &log, const QList<QString> &keywords, const QString &lowerQuery) {
    const QString &level = enumName(log.logLevel);
    // A log has one level, so no keywords let it through, one keyword selects that level, and two
    // different keywords match nothing.
    const bool tagged = std::all_of(keywords.begin(), keywords.end(), [&](const QString &keyword) { return keyword == level; });
    // The level comparison is case-sensitive, which is why the caller must pass the query in lower
    // case; the payload comparison would not need it.
    return tagged && (log.payload.contains(lowerQuery, Qt::CaseInsensitive) || level.contains(lowerQuery));
}

QList<Log> LogsStateExt::list(const LogsState &state) {
    const QString query = state.query.toLower();
    QList<Log> out;
    for (const Log &log : state.logs)
        if (matches(log, state.keywords, query))
            out.append(log);
    return out;
}

QString TrackerInfoExt::desc(const TrackerInfo &info) {
    const Metadata &m = info.metadata;
    QStringList addresses;
    if (!m.host.isEmpty())
        addresses << m.host;
    if (!m.destinationIP.isEmpty() && m.destinationIP != m.host)
        addresses << m.destinationIP;
    return m.network + QStringLiteral("://") + addresses.join(QLatin1Char('/')) + QLatin1Char(':') + m.destinationPort;
}

bool TrackerInfosStateExt::matches(const TrackerInfo &info, const QList<QString> &keywords, const QString &lowerQuery) {
    const QString query = lowerQuery.trimmed();
    const Metadata &m = info.metadata;
    // Each keyword has to name either a proxy in the chain or the exact process, so adding
    // keywords narrows the result.
    const bool tagged = std::all_of(keywords.begin(), keywords.end(), [&](const QString &keyword) {
        return info.chains.contains(keyword) || m.process == keyword;
    });
    if (!tagged)
        return false;
    return m.network.toLower().contains(query) || m.host.toLower().contains(query)
        || m.destinationIP.toLower().contains(lowerQuery) || m.process.toLower().contains(query)
        || info.chains.join(QString()).toLower().contains(query);
}

QList<TrackerInfo> TrackerInfosStateExt::list(const TrackerInfosState &state) {
    const QString query = state.query.toLower();
    QList<TrackerInfo> out;
    for (const TrackerInfo &info : state.trackerInfos)
        if (matches(info, state.keywords, query))
            out.append(info);
    return out;
}

GroupType runtime_detail::readGroupType(const Json &json) {
    return GroupTypeExtension::parse(ValueCodec<QString>::read(json));
}

QString GroupExt::getCurrentSelectedName(const Group &group, const QString &selected) {
    const QString now = group.now.value_or(QString());
    // For computed types the user's choice wins and `now` is the fallback; for the others `now`
    // wins and the choice fills in when it is empty.
    if (GroupTypeExtension::isComputedSelected(group.type))
        return selected.isEmpty() ? now : selected;
    return now.isEmpty() ? selected : now;
}

std::optional<Group> GroupsExt::getGroup(const QList<Group> &groups, const QString &name) {
    for (const Group &group : groups)
        if (group.name == name)
            return group;
    return std::nullopt;
}

int DelayStateExt::compareTo(const DelayState &a, const DelayState &b) {
    // Measured delays come first, then zero, then negative values, so a plain numeric sort would
    // not do: 300, -1, 0, 120 becomes 120, 0, -1 after the leading values are ordered as 120, 300,
    // 0, -1.
    const auto rank = [](qint64 delay) { return delay > 0 ? 0 : delay == 0 ? 1 : 2; };
    if (rank(a.delay) != rank(b.delay))
        return rank(a.delay) < rank(b.delay) ? -1 : 1;
    if (a.delay != b.delay)
        return a.delay < b.delay ? -1 : 1;
    // With equal delays, entries that are groups go first; 0 is returned only when both fields
    // agree.
    if (a.group != b.group)
        return a.group ? -1 : 1;
    return 0;
}

QString TrafficShowExt::show(const NumExt::TrafficShow &show) { return show.value + show.unit; }

double TrafficExt::speed(const Traffic &traffic) { return traffic.up + traffic.down; }

QString TrafficExt::speedText(const Traffic &traffic) {
    return QStringLiteral("↑ ") + TrafficShowExt::show(NumExt::traffic(traffic.up)) + QStringLiteral("/s   ↓ ")
        + TrafficShowExt::show(NumExt::traffic(traffic.down)) + QStringLiteral("/s");
}

// Uses the short number format and puts upload and download on separate lines, without the arrows
// of speedText().
QString TrafficExt::trayTitle(const Traffic &traffic) {
    return TrafficShowExt::show(NumExt::shortTraffic(traffic.up)) + QStringLiteral("/s\n")
        + TrafficShowExt::show(NumExt::shortTraffic(traffic.down)) + QStringLiteral("/s");
}

QString TrafficExt::desc(const Traffic &traffic) {
    return TrafficShowExt::show(NumExt::traffic(traffic.up)) + QStringLiteral(" ↑ ")
        + TrafficShowExt::show(NumExt::traffic(traffic.down)) + QStringLiteral(" ↓");
}

namespace {

IpInfo readIpInfo(const Json &json, const char *ipKey, const char *countryKey) {
    const auto text = [&](const char *key) -> QString {
        // Anything but an object is treated as if the key were missing, so a wrong shape, an
        // absent key and a value that is not a string all end in the same FormatException.
        const auto it = json.is_object() ? json.find(key) : json.end();
        if (it == json.end() || !it->is_string())
            throw FormatException(QStringLiteral("invalid json"));
        return value_detail::fromStd(it->get<std::string>());
    };
    return IpInfo{.ip = text(ipKey), .countryCode = text(countryKey)};
}

} // namespace

// The four readers differ only in the key names of the answer they expect. Both keys are required,
// so a caller can't get a half-filled IpInfo.
IpInfo IpInfo::fromIpCountryJson(const Json &json) { return readIpInfo(json, "ip", "country"); }
IpInfo IpInfo::fromIpCountryCodeJson(const Json &json) { return readIpInfo(json, "ip", "country_code"); }
IpInfo IpInfo::fromQueryCountryCodeJson(const Json &json) { return readIpInfo(json, "query", "countryCode"); }
IpInfo IpInfo::fromIpCcJson(const Json &json) { return readIpInfo(json, "ip", "cc"); }

std::optional<FileInfo> FileInfoFileExt::getFileInfo(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    FileInfo out{.size = info.size()};
    const QDateTime modified = info.lastModified();
    // A stamp from 1970 or earlier is left out, so a file time of zero, which falls on 1 January
    // 1970, gives a size without a date. Converting to UTC keeps the year test independent of the
    // local time zone.
    if (modified.isValid() && modified.toUTC().date().year() > 1970)
        out.lastModified = modified;
    return out;
}

OSTREL_RECORD_INSTANTIATE(Log);
OSTREL_RECORD_INSTANTIATE(LogsState);
OSTREL_RECORD_INSTANTIATE(Metadata);
OSTREL_RECORD_INSTANTIATE(TrackerInfo);
OSTREL_RECORD_INSTANTIATE(TrackerInfosState);
OSTREL_RECORD_INSTANTIATE(Group);
OSTREL_RECORD_INSTANTIATE(DelayState);
OSTREL_RECORD_INSTANTIATE(Traffic);
OSTREL_RECORD_INSTANTIATE(IpInfo);
OSTREL_RECORD_INSTANTIATE(FileInfo);
OSTREL_RECORD_INSTANTIATE(UpdatingMessage);
OSTREL_RECORD_INSTANTIATE(Package);
