/*
 * Finds a text or pattern in an editor's document and steps through the matches. A new document,
 * text, option or mode ends in refresh, as does an edit of the contents while finding. refresh
 * rescans the whole text, picks the current match and signals only if the result differs; next and
 * previous just move the index within the stored matches.
 */
#include "ui/editor_find.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QTextDocument>

QList<TextMatch> findAllMatches(const QString &text, const QString &query, bool caseSensitive, bool regex) {
    QList<TextMatch> matches;
    // An empty query stops here: the plain search below would advance by zero and never end.
    if (query.isEmpty())
        return matches;
    if (!regex) {
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The search resumes after the whole match, so matches do not overlap: "aa" in "aaaa" is
        // found at 0 and 2.
        for (qsizetype at = text.indexOf(query, 0, cs); at >= 0; at = text.indexOf(query, at + query.size(), cs))
            matches.append({static_cast<int>(at), static_cast<int>(query.size())});
        return matches;
    }
    // Multiline lets ^ and $ match at line breaks too, not just at the ends of the text.
    QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression expression(query, options);
    if (!expression.isValid())
        return matches;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Empty matches are skipped: x* on "abc" matches only empty strings and so gives none.
        if (match.capturedLength() > 0)
            matches.append({static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength())});
    }
    return matches;
}

EditorFind::EditorFind(QObject *parent) : QObject(parent) {}

void EditorFind::setDocument(QQuickTextDocument *document) {
    if (_document == document)
        return;
    disconnect(_contents);
    _document = document;
    if (document && document->textDocument())
        _contents = connect(document->textDocument(), &QTextDocument::contentsChanged, this, [this] {
            // Selections and colouring also report changes: only an edit of the text counts.
            QTextDocument *doc = _document ? _document->textDocument() : nullptr;
            if (!doc || doc->revision() == _revision)
                return;
            _revision = doc->revision();
            if (_findMode && !_text.isEmpty())
                refresh();
        });
    Q_EMIT documentChanged();
    refresh();
}

void EditorFind::setText(const QString &text) {
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
    refresh();
}

void EditorFind::setCaseSensitive(bool on) {
    if (on == _caseSensitive)
        return;
    _caseSensitive = on;
    Q_EMIT caseSensitiveChanged();
    refresh();
}

void EditorFind::setRegex(bool on) {
    if (on == _regex)
        return;
    _regex = on;
    Q_EMIT regexChanged();
    refresh();
}

void EditorFind::setFindMode(bool on) {
    if (on == _findMode)
        return;
    _findMode = on;
    Q_EMIT findModeChanged();
    refresh();
}

QString EditorFind::resultText() const {
    if (_current < 0)
        return AppLocalizations::instance().none();
    return QStringLiteral("%1/%2").arg(_current + 1).arg(_matches.size());
}

void EditorFind::next() {
    if (_matches.isEmpty())
        return;
    _current = (_current + 1) % _matches.size();
    Q_EMIT resultChanged();
}

void EditorFind::previous() {
    if (_matches.isEmpty())
        return;
    // Adding the size keeps the left side from going negative: from index 0 of 3 matches, (0 - 1 +
    // 3) % 3 gives 2, the last.
    _current = (_current - 1 + _matches.size()) % _matches.size();
    Q_EMIT resultChanged();
}

void EditorFind::refresh() {
    QTextDocument *document = _document ? _document->textDocument() : nullptr;
    // Read before the matches are replaced, as the old current match cannot be looked up
    // afterwards.
    const int previousStart = matchStart();
    const QList<TextMatch> before = _matches;
    const int currentBefore = _current;
    if (document)
        _revision = document->revision();
    _matches = (_findMode && document) ? findAllMatches(document->toPlainText(), _text, _caseSensitive, _regex)
                                       : QList<TextMatch>{};
    // The current match stays where it was after an edit; a new search starts at the origin.
    const int from = previousStart >= 0 ? previousStart : _origin;
    _current = -1;
    // Matches are in ascending order, so the first hit is the nearest one at or after from: with
    // starts 2, 8 and 15, from 10 picks index 2, while from 20 finds none and wraps to 0 below.
    for (int i = 0; i < _matches.size(); ++i)
        if (_matches[i].start >= from) {
            _current = i;
            break;
        }
    if (_current < 0 && !_matches.isEmpty())
        _current = 0;
    if (_matches != before || _current != currentBefore)
        Q_EMIT resultChanged();
}
