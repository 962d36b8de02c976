#pragma once

// What the connection rows and their detail sheet show of a TrackerInfo: the title, the line of
// age and traffic, the detail sections with their label/value rows, and the order of the live
// connections. Values cross into QML as plain texts; the record itself travels opaque.

#include "models/runtime.h"

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <optional>

class AppLocalizations;

namespace TrackerInfoView {

// "<process>" when uid is 0, else "<process>(<uid>)".
QString processText(const Metadata &metadata);
// "<rule>" when the payload is empty, else "<rule>(<payload>)".
QString ruleText(const TrackerInfo &info);
// Empty without an IP; the IP alone without a port; else "<ip>:<port>".
QString endpointText(const QString &ip, const QString &port);
// The age of the start and the traffic: "2 minutes ago · 1.0KB ↑ 3.0KB ↓".
QString metaText(const TrackerInfo &info, const AppLocalizations &texts, std::optional<QDateTime> now = std::nullopt);

struct DetailRow {
    QString label;
    QString value;
    bool operator==(const DetailRow &) const = default;
};
struct DetailSection {
    QString title;
    QList<DetailRow> rows;
    bool operator==(const DetailSection &) const = default;
};
// Basic info, address and proxies; rows with an empty value are left out. The proxy chain is
// not a row here: the view always shows it at the end of the proxies section.
QList<DetailSection> detailSections(const TrackerInfo &info, const AppLocalizations &texts);

// Live connections: most traffic first, then the newest start, then the smaller id.
bool connectionBefore(const TrackerInfo &a, const TrackerInfo &b);

// A row of a list: key (the id), title, meta, chains and the record for the detail view.
QVariantMap rowToQml(const TrackerInfo &info, const AppLocalizations &texts);

} // namespace TrackerInfoView

Q_DECLARE_METATYPE(TrackerInfo)

// The detail sheet's helpers for QML.
class TrackerInfoText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // [{title, rows: [{label, value}]}] of the record a row carries.
    Q_INVOKABLE QVariantList detailSections(const QVariant &record) const;
    // The chain names of the record.
    Q_INVOKABLE QStringList chains(const QVariant &record) const;
    // Copies a value to the clipboard and tells the user so.
    Q_INVOKABLE void copy(const QString &value) const;
};
