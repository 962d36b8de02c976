#pragma once

// The built-in message tables as plain constant data, emitted at build time by l10ngen from
// app/src/l10n/data. Nothing here allocates; MessageLookup turns a table into messages on first use.
namespace l10n {

enum class MessageKind : unsigned char { text, argumentTemplate, plural };

struct RawMessage {
    MessageKind kind;
    const char *text; // the text, the template, or the "other" form of a plural message (UTF-8)
    const char *zero = nullptr;
    const char *one = nullptr;
    const char *two = nullptr;
    const char *few = nullptr;
    const char *many = nullptr;
};

struct RawCatalogue {
    const char *localeName;
    const RawMessage *messages; // kMessageKeyCount entries, in key order
};

extern const int kMessageKeyCount;
extern const char *const kMessageKeys[];
extern const int kRawCatalogueCount;
extern const RawCatalogue kRawCatalogues[]; // "en" first
extern const int kMemberKeyIndexes[];       // key indexes that AppLocalizations has a member for
extern const int kMemberKeyCount;

} // namespace l10n
