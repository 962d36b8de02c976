#pragma once

// Find over the editor's document: plain or regular-expression search, with or without case,
// the list of matches and which one is current ("None" without a match, else "<n>/<m>"). The
// matches follow every change of the document while the find panel is open.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QString>

struct TextMatch {
    int start = 0;
    int length = 0;
    bool operator==(const TextMatch &) const = default;
};

// Every match of query in text, in order; none for an empty query or an invalid expression.
// Empty matches of an expression are skipped.
QList<TextMatch> findAllMatches(const QString &text, const QString &query, bool caseSensitive, bool regex);

class EditorFind : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY caseSensitiveChanged)
    Q_PROPERTY(bool regex READ regex WRITE setRegex NOTIFY regexChanged)
    Q_PROPERTY(bool findMode READ findMode WRITE setFindMode NOTIFY findModeChanged)
    // Where the search starts: the first match at or after it becomes current.
    Q_PROPERTY(int origin MEMBER _origin NOTIFY originChanged)
    Q_PROPERTY(int count READ count NOTIFY resultChanged)
    // The current match's index from 0; -1 without a result.
    Q_PROPERTY(int current READ current NOTIFY resultChanged)
    Q_PROPERTY(int matchStart READ matchStart NOTIFY resultChanged)
    Q_PROPERTY(int matchEnd READ matchEnd NOTIFY resultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)

public:
    explicit EditorFind(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return _document; }
    void setDocument(QQuickTextDocument *document);
    // The document searched (what setDocument gives it).
    void setTextDocument(QTextDocument *document);
    QString text() const { return _text; }
    void setText(const QString &text);
    bool caseSensitive() const { return _caseSensitive; }
    void setCaseSensitive(bool on);
    bool regex() const { return _regex; }
    void setRegex(bool on);
    bool findMode() const { return _findMode; }
    void setFindMode(bool on);

    int count() const { return static_cast<int>(_matches.size()); }
    int current() const { return _current; }
    int matchStart() const { return _current < 0 ? -1 : _matches[_current].start; }
    int matchEnd() const { return _current < 0 ? -1 : _matches[_current].start + _matches[_current].length; }
    QString resultText() const;
    const QList<TextMatch> &matches() const { return _matches; }

    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Runs the search again over the text as it is now.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void documentChanged();
    void textChanged();
    void caseSensitiveChanged();
    void regexChanged();
    void findModeChanged();
    void originChanged();
    void resultChanged();

private:
    void search(bool keepCurrent);

    QPointer<QQuickTextDocument> _document;
    QPointer<QTextDocument> _textDocument;
    QMetaObject::Connection _contents;
    QString _text;
    bool _caseSensitive = false;
    bool _regex = false;
    bool _findMode = false;
    int _origin = 0;
    QList<TextMatch> _matches;
    int _current = -1;
    int _revision = -1;
};
