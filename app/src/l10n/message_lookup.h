#pragma once

#include "l10n/message_data.h"
#include "l10n/plural_rules.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

// One message of a table: a plain text, a template with {0}/{1}, or plural forms of a template.
class Message {
public:
    Message() = default;
    explicit Message(const l10n::RawMessage &raw);

    l10n::MessageKind kind() const { return _kind; }
    // The plain text, the template, or the "other" form.
    const QString &text() const { return _text; }
    // A plural form; none when the message lacks it (the "other" form always exists).
    std::optional<QString> form(PluralCategory category) const;

    // The text with the arguments inserted. A plural message picks its form by the first argument,
    // using the plural rules of the given language. Each {n} of the template is replaced once;
    // argument texts are never scanned again.
    QString apply(const QVariantList &arguments, const QString &language) const;

private:
    l10n::MessageKind _kind = l10n::MessageKind::text;
    QString _text;
    std::array<std::optional<QString>, 5> _forms; // zero, one, two, few, many
};

// Inserts the arguments into a template, each "{n}" with n below the argument count replaced by the
// text form of argument n (whole numbers in plain decimal digits); everything else is copied.
QString substituteArguments(const QString &templateText, const QVariantList &arguments);

// The plural form a message uses for a count: exact 0, 1 and 2 take the zero, one and two forms
// when present; otherwise the CLDR category, falling back two -> few -> other and zero, few,
// many, one -> other.
PluralCategory choosePluralForm(const Message &message, double count, const QString &language);

// A built-in message table of one locale: every key of the catalogue, in key order.
class MessageLookup {
public:
    const QString &localeName() const { return _localeName; }
    // The language whose plural rules the table's messages follow ("en", "ja", "ru", "zh").
    const QString &language() const { return _language; }
    // The table's keys in table order (ascending by character code).
    QStringList keys() const;
    qsizetype size() const { return qsizetype(_messages.size()); }

    const Message *find(int keyIndex) const;
    const Message *find(const QString &key) const;

    // The table of a built-in locale name ("en", "ja", "ru", "zh_CN"), built on first use and kept
    // for the life of the process; null for any other name.
    static const MessageLookup *builtIn(const QString &localeName);
    // The built-in table names, English first.
    static const QList<QString> &builtInLocaleNames();
    // The index of a key in every table, or -1.
    static int keyIndex(const QString &key);
    static QString keyAt(int keyIndex);

    // The English message of a key straight from the built-in data, without building the table:
    // the last resort of every lookup.
    static Message englishDefault(int keyIndex);

private:
    explicit MessageLookup(const l10n::RawCatalogue &raw);

    QString _localeName;
    QString _language;
    std::vector<Message> _messages;
};
