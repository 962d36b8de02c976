#pragma once

#include <QString>

#include <functional>

// Gives a view state one text key, drawn when the state is created and kept for its whole life. An
// editor uses it as the argument of an auto-dispose family, so each open editor has cells of its own
// that go away with it.
class UniqueKeyStateMixin {
public:
    UniqueKeyStateMixin();
    const QString &uniqueKey() const { return _uniqueKey; }

private:
    QString _uniqueKey;
};

// Where keys come from: start-up points this at the application's unique-id generator. The default
// draws microseconds since the epoch followed by 8 random lower-case letters.
void setUniqueKeySource(std::function<QString()> source);
