/*
 * Decides which table supplies each text. Registering a table and choosing the current name are
 * separate steps. A lookup resolves the current name among the registered tables only, asks that
 * table for the message at the key's index, and takes the English default when there is no table
 * or no message.
 */
#include "l10n/message_catalogue.h"

#include "l10n/locale.h"

#include <QMap>

#include <optional>

namespace {

struct CatalogueState {
    // The pointers are not owned here; MessageLookup keeps the tables for the life of the process.
    QMap<QString, const MessageLookup *> registered;
    std::optional<QString> currentName;
    // One-entry cache: the last name resolved and the table it resolved to (null for none).
    std::optional<QString> cachedName;
    const MessageLookup *cachedTable = nullptr;
};

CatalogueState &state() {
    static CatalogueState s;
    return s;
}

} // namespace

namespace MessageCatalogue {

bool initializeMessages(const QString &localeName) {
    const auto matched = resolveLocaleName(localeName, MessageLookup::builtInLocaleNames());
    if (!matched)
        return false;
    CatalogueState &s = state();
    if (!s.registered.contains(*matched)) {
        s.registered.insert(*matched, MessageLookup::builtIn(*matched));
        // The cached resolution may change with the new table (a name cached as unresolved).
        s.cachedName.reset();
    }
    return true;
}

bool isSetUp() {
    return !state().registered.isEmpty();
}

QString currentLocaleName() {
    CatalogueState &s = state();
    if (!s.currentName)
        s.currentName = QStringLiteral("en_US");
    return *s.currentName;
}

void setCurrentLocaleName(const QString &name) {
    // The cache needs no reset, because currentTable() compares the cached name with the current
    // one.
    state().currentName = name;
}

const MessageLookup *currentTable() {
    CatalogueState &s = state();
    const QString name = currentLocaleName();
    if (s.registered.isEmpty())
        return nullptr;
    // An absent cached name equals no name, so a reset forces a new resolution. A null table is
    // cached as well, which spares an unresolvable name a repeated search for each text.
    if (s.cachedName != name) {
        const auto resolved = resolveLocaleName(name, s.registered.keys());
        s.cachedName = name;
        s.cachedTable = resolved ? s.registered.value(*resolved) : nullptr;
    }
    return s.cachedTable;
}

QString englishDefault(int keyIndex, const QVariantList &arguments) {
    // English forms need English plural rules whatever the current locale: Russian rules would put
    // 21 in the "one" form.
    return MessageLookup::englishDefault(keyIndex).apply(arguments, QStringLiteral("en"));
}

QString lookup(int keyIndex, const QVariantList &arguments) {
    if (const MessageLookup *table = currentTable()) {
        if (const Message *message = table->find(keyIndex))
            return message->apply(arguments, table->language());
    }
    return englishDefault(keyIndex, arguments);
}

QString lookup(const QString &key, const QVariantList &arguments) {
    // An unknown key becomes index -1, for which no table has a message and the English default is
    // empty, so the result is an empty text.
    return lookup(MessageLookup::keyIndex(key), arguments);
}

} // namespace MessageCatalogue
