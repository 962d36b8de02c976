#pragma once

#include "enum/enum.h"

#include <QString>
#include <functional>

// Shows the localised databaseWriteFailedTip as an error notice.
void showDatabaseWriteFailedTip();

// Where the notices of the state cells go until the dialogs port exists.
void setStateNoticeSink(std::function<void(const QString &text, MessageLevel level)> sink);
