#pragma once

#include "l10n/message_lookup.h"

#include <QString>
#include <QVariantList>

// The process-wide side of the catalogue: the registered tables, the current message locale name
// and the lookup every AppLocalizations member goes through. Runs on the UI thread only.
namespace MessageCatalogue {

// Registers the built-in table that the locale name resolves to among "en", "ja", "ru" and
// "zh_CN"; false (and nothing registered) when it resolves to none.
bool initializeMessages(const QString &localeName);

// True once any table has been registered.
bool isSetUp();

// The current message locale name; a read before any load makes it "en_US".
QString currentLocaleName();
void setCurrentLocaleName(const QString &name);

// The table the current message locale name resolves to among the registered ones, or null.
const MessageLookup *currentTable();

// The key's text in the current message locale with the arguments inserted, falling back to the
// English default when no table answers.
QString lookup(int keyIndex, const QVariantList &arguments = {});
QString lookup(const QString &key, const QVariantList &arguments = {});

// The English default of a key: its English text with the arguments inserted.
QString englishDefault(int keyIndex, const QVariantList &arguments = {});

} // namespace MessageCatalogue
