/*
 * Turns the constant message data into Message objects, and a message with its arguments into
 * finished text. A table converts all its entries when it is first requested. Entries sit at the
 * same key index in every locale, so a key resolved once works with any table. Formatting a plural
 * message first chooses the form from the count and then substitutes the arguments into that form.
 */
#include "l10n/message_lookup.h"

#include <QLocale>
#include <QMetaType>

#include <cmath>
#include <memory>
#include <mutex>

using namespace l10n;

namespace {

// Null means the form is absent, while an empty string is a form that exists; choosePluralForm
// depends on the difference.
std::optional<QString> optionalText(const char *text) {
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

QString argumentText(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole values are printed as integers because the 'g' format may switch to an exponent,
        // as for 1000000.0. The bound keeps the cast within the range of long long.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<long long>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return value.toString(); // integers in plain decimal digits, texts unchanged
    }
}

// The category is used as the index, so the array must follow the enum order from zero to many.
// "other" would index past the end, and form() handles it beforehand.
std::optional<QString> formAt(const std::array<std::optional<QString>, 5> &forms, PluralCategory category) {
    return forms[static_cast<size_t>(category)];
}

} // namespace

Message::Message(const RawMessage &raw)
    : _kind(raw.kind), _text(QString::fromUtf8(raw.text)),
      _forms{optionalText(raw.zero), optionalText(raw.one), optionalText(raw.two), optionalText(raw.few),
             optionalText(raw.many)} {}

std::optional<QString> Message::form(PluralCategory category) const {
    if (category == PluralCategory::other)
        return _text;
    return formAt(_forms, category);
}

PluralCategory choosePluralForm(const Message &message, double count, const QString &language) {
    auto has = [&](PluralCategory c) { return message.form(c).has_value(); };
    // The exact tests come before the language rules because pluralCategory() never returns zero
    // or two; those forms are reached only here.
    if (count == 0 && has(PluralCategory::zero))
        return PluralCategory::zero;
    if (count == 1 && has(PluralCategory::one))
        return PluralCategory::one;
    if (count == 2 && has(PluralCategory::two))
        return PluralCategory::two;
    PluralCategory category = pluralCategory(language, count);
    if (category == PluralCategory::two && !has(category))
        category = PluralCategory::few;
    // Guarantees that the returned category has a form. In Russian, 5 is "many", and a message
    // without that form uses "other".
    if (!has(category))
        category = PluralCategory::other;
    return category;
}

QString Message::apply(const QVariantList &arguments, const QString &language) const {
    switch (_kind) {
    case MessageKind::text:
        return _text;
    case MessageKind::argumentTemplate:
        return substituteArguments(_text, arguments);
    case MessageKind::plural: {
        bool ok = false;
        // A missing or non-numeric first argument counts as 0, so the message takes its zero form
        // if it has one.
        const double count = arguments.isEmpty() ? 0 : arguments.first().toDouble(&ok);
        const PluralCategory category = choosePluralForm(*this, ok ? count : 0, language);
        // The dereference relies on choosePluralForm returning only categories that the message
        // has.
        return substituteArguments(*form(category), arguments);
    }
    }
    return _text;
}

// Works in a single pass from left to right and appends arguments to the output, not to the text
// being scanned. "{0} of {1}" with 3 and "{0}" therefore gives "3 of {0}".
QString substituteArguments(const QString &templateText, const QVariantList &arguments) {
    QString out;
    out.reserve(templateText.size() + 16);
    const qsizetype n = templateText.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = templateText[i];
        if (c == QLatin1Char('{')) {
            qsizetype j = i + 1;
            // isDigit() also accepts digits of other scripts; the bound limits the index to ASCII.
            while (j < n && templateText[j].isDigit() && templateText[j].unicode() < 128)
                ++j;
            // At least one digit and a closing brace are required, so "{}" and "{x}" are copied as
            // they stand.
            if (j > i + 1 && j < n && templateText[j] == QLatin1Char('}')) {
                bool ok = false;
                const int index = QStringView(templateText).mid(i + 1, j - i - 1).toInt(&ok);
                // An index too large for int clears ok, and one without an argument fails the
                // comparison; both leave the placeholder visible in the output.
                if (ok && index < arguments.size()) {
                    out += argumentText(arguments[index]);
                    i = j + 1;
                    continue;
                }
            }
        }
        // Only one character is copied before scanning resumes, so "{{0}" gives a brace followed
        // by argument 0.
        out += c;
        ++i;
    }
    return out;
}

MessageLookup::MessageLookup(const RawCatalogue &raw) : _localeName(QString::fromUtf8(raw.localeName)) {
    // "zh_CN" gives "zh", the spelling that pluralCategory() compares with.
    _language = _localeName.section(QLatin1Char('_'), 0, 0);
    _messages.reserve(kMessageKeyCount);
    for (int i = 0; i < kMessageKeyCount; ++i)
        _messages.emplace_back(raw.messages[i]);
}

QStringList MessageLookup::keys() const {
    QStringList out;
    out.reserve(kMessageKeyCount);
    for (int i = 0; i < kMessageKeyCount; ++i)
        out << QString::fromLatin1(kMessageKeys[i]);
    return out;
}

const Message *MessageLookup::find(int keyIndex) const {
    if (keyIndex < 0 || keyIndex >= int(_messages.size()))
        return nullptr;
    // The vector is not changed after construction, so the pointer stays valid as long as the
    // table.
    return &_messages[size_t(keyIndex)];
}

const Message *MessageLookup::find(const QString &key) const {
    return find(keyIndex(key));
}

const QList<QString> &MessageLookup::builtInLocaleNames() {
    static const QList<QString> names = [] {
        QList<QString> out;
        for (int i = 0; i < kRawCatalogueCount; ++i)
            out << QString::fromLatin1(kRawCatalogues[i].localeName);
        return out;
    }();
    return names;
}

const MessageLookup *MessageLookup::builtIn(const QString &localeName) {
    // Built once per locale on first use; a locale never asked for is never built.
    static std::unique_ptr<MessageLookup> tables[8];
    static std::mutex mutex;
    // The names are listed in the order of kRawCatalogues, so one index serves the names, the raw
    // data and the table slots. A catalogue past the last slot gives null.
    const qsizetype index = builtInLocaleNames().indexOf(localeName);
    if (index < 0 || index >= qsizetype(std::size(tables)))
        return nullptr;
    // Held across both the test and the construction, so that simultaneous first calls build the
    // table once.
    std::lock_guard lock(mutex);
    auto &table = tables[index];
    // Uses new because std::make_unique cannot reach the private constructor.
    if (!table)
        table.reset(new MessageLookup(kRawCatalogues[index]));
    return table.get();
}

int MessageLookup::keyIndex(const QString &key) {
    static const QHash<QString, int> indexes = [] {
        QHash<QString, int> out;
        out.reserve(kMessageKeyCount);
        for (int i = 0; i < kMessageKeyCount; ++i)
            out.insert(QString::fromLatin1(kMessageKeys[i]), i);
        return out;
    }();
    // -1 lies outside the range of every table, so callers can pass it on to find() or
    // englishDefault() unchecked.
    return indexes.value(key, -1);
}

QString MessageLookup::keyAt(int keyIndex) {
    if (keyIndex < 0 || keyIndex >= kMessageKeyCount)
        return {};
    return QString::fromLatin1(kMessageKeys[keyIndex]);
}

Message MessageLookup::englishDefault(int keyIndex) {
    if (keyIndex < 0 || keyIndex >= kMessageKeyCount)
        return {};
    // Relies on English being the first raw catalogue. Each call converts just this one message.
    return Message(kRawCatalogues[0].messages[keyIndex]);
}
