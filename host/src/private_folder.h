#pragma once

#include <QString>

// The user's private folder, shared with the application library, which finds it by the same rule:
// "$XDG_RUNTIME_DIR/Ostrel" when that runtime folder is usable (absolute, a directory of this user
// closed to others), else "<temporary directory>/Ostrel-<uid>". It is made with mode 0700, or
// checked to be a directory of this user and tightened. Empty, with the reason in *error, when it
// cannot be had.
QString privateFolderPath(QString *error = nullptr);
