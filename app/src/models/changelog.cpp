/*
 * Extracts a release's changes from its free-form notes in two independent ways: as plain bullet
 * lines from a marked block, or as JSON embedded in an HTML comment. Both parsers accept absent
 * text and answer it with an empty result. Only the bullet path goes through scopeReleaseNotes;
 * the JSON path searches the whole text, so its comment may stand outside the block.
 */
#include "models/changelog.h"

#include "common/common_print.h"

#include <QRegularExpression>

namespace {

const QString beginMarker = QStringLiteral("<!-- ostrel:changelog:begin -->");
const QString endMarker = QStringLiteral("<!-- ostrel:changelog:end -->");
// Left without "-->" because the JSON itself follows before the HTML comment closes.
const QString jsonMarker = QStringLiteral("<!-- ostrel:changelog:json");
constexpr int supportedSchema = 2;

} // namespace

QList<ChangelogGroup> ChangelogVersionExt::visibleGroups(const ChangelogVersion &version) {
    QList<ChangelogGroup> out;
    for (const ChangelogGroup &group : version.groups)
        if (group.type != ChangelogType::unknown && !group.entries.isEmpty())
            out.append(group);
    return out;
}

QString scopeReleaseNotes(const QString &text) {
    const qsizetype begin = text.indexOf(beginMarker);
    if (begin < 0)
        return text;
    const qsizetype start = begin + beginMarker.size();
    // Searching from start skips an end marker that stands before the begin marker.
    const qsizetype end = text.indexOf(endMarker, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

QStringList parseReleaseBody(const std::optional<QString> &text) {
    if (!text)
        return {};
    // Needs a blank after the dash, so "-item" and "---" are no bullets; indented bullets come out
    // flat.
    static const QRegularExpression bullet(QStringLiteral("^[ \\t]*-[ \\t]+(.*)$"),
                                           QRegularExpression::MultilineOption);
    QStringList items;
    auto it = bullet.globalMatch(scopeReleaseNotes(*text));
    while (it.hasNext()) {
        const QString item = it.next().captured(1).trimmed();
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

std::optional<ChangelogVersion> parseReleaseChangelog(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    const qsizetype marker = text->indexOf(jsonMarker);
    if (marker < 0)
        return std::nullopt;
    const qsizetype start = marker + jsonMarker.size();
    const qsizetype end = text->indexOf(QStringLiteral("-->"), start);
    if (end < 0)
        return std::nullopt;
    try {
        const Changelog changelog = Changelog::fromJson(Json::parse(text->mid(start, end - start).toStdString()));
        // Checked after the decode, so a schema whose shape no longer decodes is logged as a
        // decode failure instead.
        if (changelog.schemaVersion != supportedSchema) {
            commonPrint().log(QStringLiteral("changelog schema %1 is not supported").arg(changelog.schemaVersion),
                              LogLevel::warning);
            return std::nullopt;
        }
        if (changelog.versions.isEmpty())
            return std::nullopt;
        // Nothing is sorted here: the JSON must list its newest version first.
        return changelog.versions.first();
    } catch (...) {
        commonPrint().log(QStringLiteral("changelog decode failed ") + compactError(std::current_exception()),
                          LogLevel::warning);
        return std::nullopt;
    }
}

OSTREL_RECORD_INSTANTIATE(ChangelogEntry);
OSTREL_RECORD_INSTANTIATE(ChangelogGroup);
OSTREL_RECORD_INSTANTIATE(ChangelogVersion);
OSTREL_RECORD_INSTANTIATE(Changelog);
