/*
 * Turns a connection record into display texts: small formatters build single values,
 * detailSections arranges them in titled groups, and rowToQml packs one list row. The QML-facing
 * methods at the end unwrap the record from a QVariant, call into the namespace with the current
 * localizations and repack the result as lists and maps. A value that cannot be converted to a
 * record gives an empty result instead of an error. connectionBefore supplies the sort order for
 * such records.
 */
#include "ui/views/connections/tracker_info_view.h"

#include "common/date_time_ext.h"
#include "l10n/date_time_l10n.h"
#include "l10n/app_localizations.h"
#include "ui/kit/status_manager.h"

#include <QClipboard>
#include <QGuiApplication>

namespace TrackerInfoView {

QString processText(const Metadata &metadata) {
    if (metadata.uid == 0)
        return metadata.process;
    return metadata.process + QLatin1Char('(') + QString::number(metadata.uid) + QLatin1Char(')');
}

QString ruleText(const TrackerInfo &info) {
    if (info.rulePayload.isEmpty())
        return info.rule;
    return info.rule + QLatin1Char('(') + info.rulePayload + QLatin1Char(')');
}

// A port without an IP also gives an empty text, which makes detailSections drop the whole row.
QString endpointText(const QString &ip, const QString &port) {
    if (ip.isEmpty())
        return {};
    if (port.isEmpty())
        return ip;
    return ip + QLatin1Char(':') + port;
}

// An empty now is handed on as it is; a given one ties the age to a fixed moment and makes the
// text repeatable.
QString metaText(const TrackerInfo &info, const AppLocalizations &texts, std::optional<QDateTime> now) {
    return DateTimeExtension::getLastUpdateTimeDesc(info.start, texts, std::move(now)) + QStringLiteral(" · ")
        + TrafficExt::desc(Traffic{double(info.upload), double(info.download)});
}

QList<DetailSection> detailSections(const TrackerInfo &info, const AppLocalizations &texts) {
    const Metadata &m = info.metadata;
    const auto size = [](qint64 bytes) { return TrafficShowExt::show(NumExt::traffic(double(bytes))); };
    // Filters rows by their finished text. A section whose rows are all empty still comes back
    // with its title, so the number and order of sections stay fixed.
    const auto section = [](QString title, std::initializer_list<DetailRow> rows) {
        DetailSection out{std::move(title), {}};
        for (const DetailRow &row : rows)
            if (!row.value.isEmpty())
                out.rows.append(row);
        return out;
    };
    return {
        section(texts.basicInfo(), {{texts.creationTime(), DateTimeExtension::showFull(info.start)},
                                    {texts.networkType(), m.network},
                                    {texts.process(), processText(m)},
                                    {texts.rule(), ruleText(info)},
                                    {texts.upload(), size(info.upload)},
                                    {texts.download(), size(info.download)}}),
        section(texts.address(), {{texts.host(), m.host},
                                  {texts.source(), endpointText(m.sourceIP, m.sourcePort)},
                                  {texts.destination(), endpointText(m.destinationIP, m.destinationPort)},
                                  {texts.destinationGeoIP(), m.destinationGeoIP.join(QLatin1Char(' '))},
                                  {texts.destinationIPASN(), m.destinationIPASN},
                                  {texts.remoteDestination(), m.remoteDestination}}),
        section(texts.proxies(), {{texts.specialProxy(), m.specialProxy},
                                  {texts.specialRules(), m.specialRules},
                                  {texts.dnsMode(), m.dnsMode ? enumName(*m.dnsMode) : QString()}}),
    };
}

// A strict ordering as std::sort requires: equal records compare false both ways. With 100 up and
// 200 down, a sums to 300 and goes before b with 50 and 200, which sums to 250. The id as last
// tie-breaker keeps rows of equal traffic and start from swapping places between two reads.
bool connectionBefore(const TrackerInfo &a, const TrackerInfo &b) {
    const qint64 trafficA = a.upload + a.download;
    const qint64 trafficB = b.upload + b.download;
    if (trafficA != trafficB)
        return trafficA > trafficB;
    if (a.start != b.start)
        return a.start > b.start;
    return a.id < b.id;
}

// The meta text is computed now, so the age it shows moves on only when the row is built again.
QVariantMap rowToQml(const TrackerInfo &info, const AppLocalizations &texts) {
    return {
        {QStringLiteral("key"), info.id},
        {QStringLiteral("title"), TrackerInfoExt::desc(info)},
        {QStringLiteral("meta"), metaText(info, texts)},
        {QStringLiteral("chains"), QStringList(info.chains)},
        {QStringLiteral("record"), QVariant::fromValue(info)},
    };
}

} // namespace TrackerInfoView

QVariantList TrackerInfoText::detailSections(const QVariant &record) const {
    QVariantList out;
    // QML may pass an undefined value while no row is chosen; that ends here with an empty list.
    if (!record.canConvert<TrackerInfo>())
        return out;
    for (const auto &section : TrackerInfoView::detailSections(record.value<TrackerInfo>(), AppLocalizations::instance())) {
        QVariantList rows;
        for (const auto &row : section.rows)
            rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
        out.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("rows"), rows}});
    }
    return out;
}

QStringList TrackerInfoText::chains(const QVariant &record) const {
    return record.canConvert<TrackerInfo>() ? QStringList(record.value<TrackerInfo>().chains) : QStringList();
}

void TrackerInfoText::copy(const QString &value) const {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(value);
    // Without a current StatusManager the copy happens with no message.
    if (StatusManager *status = StatusManager::current())
        status->message(AppLocalizations::instance().copySuccess());
}
