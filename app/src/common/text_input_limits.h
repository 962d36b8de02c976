#pragma once

#include <QList>
#include <QString>
#include <functional>

// Input formatters for text fields: each takes the text before and after an edit and returns the
// text to keep. Formatters of a list run in order, each on the previous one's result.
using TextInputFormatter = std::function<QString(const QString &oldText, const QString &newText)>;

namespace TextInputLimits {

// Stops input at n characters: a longer edit is cut to its first n characters (as the user sees
// them: an emoji or an accented letter is one, never split).
QList<TextInputFormatter> limit(int n);
// Accepts only the digits 0 to 9, then stops input at 10 characters.
QList<TextInputFormatter> digitsOnly();

// Runs the formatters over an edit.
QString apply(const QList<TextInputFormatter> &formatters, const QString &oldText, const QString &newText);

} // namespace TextInputLimits
