#pragma once

#include "common/base_enums.h"

#include <QString>
#include <optional>

// The page texts of the navigation and the tools page, in the current catalogue's language
// (currentAppLocalizations), and the catalogue keys they come from.
namespace PageLabelL10n {

QString label(PageLabel page);
// Absent for pages without a description.
std::optional<QString> description(PageLabel page);
// "Account" for the login page once signed in to the billing portal, else the label.
QString navigationLabel(PageLabel page, bool signedIn);

// The page's name: the key named like the page ("dashboard", "logs", ...).
QString labelKey(PageLabel page);
// The key of the page's description ("logsDesc", ...); absent for pages without one.
std::optional<QString> descriptionKey(PageLabel page);
// The navigation entry's key: "account" for the login page once signed in, else labelKey.
QString navigationLabelKey(PageLabel page, bool signedIn);

} // namespace PageLabelL10n
