/*
 * Derives catalogue keys from page names and looks them up in the current locale. Each text
 * function goes through its key function, so renaming a page or a key affects both.
 */
#include "l10n/page_label_l10n.h"

#include "l10n/message_catalogue.h"

namespace PageLabelL10n {

// The enum name must exist as a key, otherwise the label is empty.
QString labelKey(PageLabel page) { return enumName(page); }

// A page has no description until it is listed here and the catalogue has its "Desc" key.
std::optional<QString> descriptionKey(PageLabel page) {
    switch (page) {
    case PageLabel::logs:
    case PageLabel::requests:
    case PageLabel::resources:
    case PageLabel::connections:
        return enumName(page) + QStringLiteral("Desc");
    default:
        return std::nullopt;
    }
}

QString navigationLabelKey(PageLabel page, bool signedIn) {
    // The sign-in state matters for the login page alone.
    return page == PageLabel::login && signedIn ? QStringLiteral("account") : labelKey(page);
}

QString label(PageLabel page) { return MessageCatalogue::lookup(labelKey(page)); }

std::optional<QString> description(PageLabel page) {
    const auto key = descriptionKey(page);
    return key ? std::optional<QString>(MessageCatalogue::lookup(*key)) : std::nullopt;
}

QString navigationLabel(PageLabel page, bool signedIn) { return MessageCatalogue::lookup(navigationLabelKey(page, signedIn)); }

} // namespace PageLabelL10n
