#pragma once

// The machine-readable changelog of a release and how it is found in the release notes.

#include "models/record.h"

// Kinds of changes; every type the reader does not know reads as unknown.
OSTREL_ENUM(ChangelogType, breaking, feat, fix, perf, revert, unknown)

struct ChangelogEntry {
    QString id;
    std::optional<QString> scope;
    QString text;

    OSTREL_RECORD(ChangelogEntry,
                  OSTREL_FIELD(id).required(),
                  OSTREL_FIELD(scope),
                  OSTREL_FIELD(text))
};
OSTREL_RECORD_EXTERN(ChangelogEntry);

struct ChangelogGroup {
    ChangelogType type = ChangelogType::unknown;
    QList<ChangelogEntry> entries;

    OSTREL_RECORD(ChangelogGroup,
                  OSTREL_FIELD(type).substitute(ChangelogType::unknown),
                  OSTREL_FIELD(entries))
};
OSTREL_RECORD_EXTERN(ChangelogGroup);

struct ChangelogVersion {
    QString version;
    QString tag;
    QString date;
    bool prerelease = false;
    QList<ChangelogGroup> groups;

    OSTREL_RECORD(ChangelogVersion,
                  OSTREL_FIELD(version).required(),
                  OSTREL_FIELD(tag).required(),
                  OSTREL_FIELD(date),
                  OSTREL_FIELD(prerelease),
                  OSTREL_FIELD(groups))
};
OSTREL_RECORD_EXTERN(ChangelogVersion);

namespace ChangelogVersionExt {
// The groups that are shown: known types with entries, in their order.
QList<ChangelogGroup> visibleGroups(const ChangelogVersion &version);
} // namespace ChangelogVersionExt

struct Changelog {
    int schemaVersion = 0;
    QList<ChangelogVersion> versions;

    OSTREL_RECORD(Changelog,
                  OSTREL_FIELD(schemaVersion),
                  OSTREL_FIELD(versions))
};
OSTREL_RECORD_EXTERN(Changelog);

// Release notes: the block between "<!-- ostrel:changelog:begin -->" and the end marker (or the
// rest of the text), or the whole text without the begin marker.
QString scopeReleaseNotes(const QString &text);
// The bullet items ("- item") of the scoped notes, trimmed, empty ones left out.
QStringList parseReleaseBody(const std::optional<QString> &text);
// The newest version of the changelog after "<!-- ostrel:changelog:json" (up to the next "-->").
// Never fails: an unsupported schema or a decode failure is logged at warning level and gives absent.
std::optional<ChangelogVersion> parseReleaseChangelog(const std::optional<QString> &text);
