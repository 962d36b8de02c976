/*
 * Searches the document's plain text and keeps the list of matches with one current index into it.
 * A new document, query, option or find mode starts a fresh search from the origin, while an edit
 * of the text searches again and keeps the index. Both go through search, which replaces list and
 * index together; next and previous only move the index. With find mode off the list is empty.
 */
#include "ui/views/editor/editor_find.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QTextDocument>

QList<TextMatch> findAllMatches(const QString &text, const QString &query, bool caseSensitive, bool regex) {
    QList<TextMatch> matches;
    if (query.isEmpty())
        return matches;
    if (!regex) {
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // Goes on behind the whole match, so matches never overlap: "aa" in "aaaa" is found at 0
        // and 2, not at 1.
        for (qsizetype at = text.indexOf(query, 0, cs); at >= 0; at = text.indexOf(query, at + query.size(), cs))
            matches.append({static_cast<int>(at), static_cast<int>(query.size())});
        return matches;
    }
    // Lets ^ and $ match at each line, not just at the ends of the whole text.
    QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression expression(query, options);
    if (!expression.isValid())
        return matches;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() > 0)
            matches.append({static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength())});
    }
    return matches;
}

EditorFind::EditorFind(QObject *parent) : QObject(parent) {}

void EditorFind::setDocument(QQuickTextDocument *document) {
    if (_document == document)
        return;
    _document = document;
    setTextDocument(document ? document->textDocument() : nullptr);
    Q_EMIT documentChanged();
}

void EditorFind::setTextDocument(QTextDocument *document) {
    // Cut first, so edits of the former document no longer start a search.
    disconnect(_contents);
    _textDocument = document;
    if (document)
        _contents = connect(document, &QTextDocument::contentsChanged, this, [this] {
            // Selections and colouring also report changes: only an edit of the text counts.
            if (!_textDocument || _textDocument->revision() == _revision)
                return;
            // Recorded here as well as in search, so an edit made while find mode is off also
            // counts as seen.
            _revision = _textDocument->revision();
            if (_findMode && !_text.isEmpty())
                search(true);
        });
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
    // Wraps at the end: from index 2 of 3 matches, 3 % 3 gives 0.
    _current = (_current + 1) % _matches.size();
    Q_EMIT resultChanged();
}

void EditorFind::previous() {
    if (_matches.isEmpty())
        return;
    // Adding the size keeps the left side of % from going negative: from index 0 of 3, -1 + 3
    // gives 2.
    _current = (_current - 1 + _matches.size()) % _matches.size();
    Q_EMIT resultChanged();
}

void EditorFind::refresh() { search(false); }

void EditorFind::search(bool keepCurrent) {
    QTextDocument *document = _textDocument;
    const QList<TextMatch> before = _matches;
    const int currentBefore = _current;
    if (document)
        _revision = document->revision();
    _matches = (_findMode && document) ? findAllMatches(document->toPlainText(), _text, _caseSensitive, _regex)
                                       : QList<TextMatch>{};
    _current = -1;
    // If the current index was 4 and an edit leaves 3 matches, it becomes 2, the last one.
    if (keepCurrent && currentBefore >= 0 && !_matches.isEmpty()) {
        // After an edit the current match keeps its place in the list.
        _current = std::min<int>(currentBefore, _matches.size() - 1);
    } else {
        // A new search starts at the first match at or after the origin.
        for (int i = 0; i < _matches.size(); ++i)
            if (_matches[i].start >= _origin) {
                _current = i;
                break;
            }
        // No match from the origin on, so the search wraps: origin 50 with matches at 10 and 30
        // gives index 0. The origin is read only here, so setting it moves nothing until the next
        // fresh search.
        if (_current < 0 && !_matches.isEmpty())
            _current = 0;
    }
    // The lists are compared too, because an edit before the current match shifts its start while
    // the index stays the same.
    if (_matches != before || _current != currentBefore)
        Q_EMIT resultChanged();
}
