#pragma once

#include <QString>

// Gives a view state one text key (uniqueId), drawn when the state is created and kept for its
// whole life. An editor uses it as the argument of an auto-dispose family, so each open editor has
// cells of its own that go away with it.
class UniqueKeyStateMixin {
public:
    UniqueKeyStateMixin();
    const QString &uniqueKey() const { return _uniqueKey; }

private:
    QString _uniqueKey;
};
