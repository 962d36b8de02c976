/*
 * Builds message keys from enumerator names, so renaming a PageLabel value changes its key as
 * well.
 */
#include "common/page_label_l10n.h"

namespace PageLabelL10n {

QString labelKey(PageLabel page) { return enumName(page); }

std::optional<QString> descriptionKey(PageLabel page) {
    switch (page) {
    case PageLabel::logs:
    case PageLabel::requests:
    case PageLabel::resources:
    case PageLabel::connections:
        // A page added to this list needs a matching "Desc" key in the catalogue.
        return enumName(page) + QStringLiteral("Desc");
    default:
        return std::nullopt;
    }
}

QString navigationLabelKey(PageLabel page, bool signedIn) {
    return page == PageLabel::login && signedIn ? QStringLiteral("account") : labelKey(page);
}

} // namespace PageLabelL10n
