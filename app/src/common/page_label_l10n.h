#pragma once

#include "enum/enum.h"

#include <QString>
#include <optional>

// The catalogue keys of the page texts; the message catalogue turns them into the user's language.
namespace PageLabelL10n {

// The page's name: the key named like the page ("dashboard", "logs", ...).
QString labelKey(PageLabel page);
// The key of the page's description ("logsDesc", ...); absent for pages without one.
std::optional<QString> descriptionKey(PageLabel page);
// The navigation entry's key: "account" for the login page once signed in, else labelKey.
QString navigationLabelKey(PageLabel page, bool signedIn);

} // namespace PageLabelL10n
