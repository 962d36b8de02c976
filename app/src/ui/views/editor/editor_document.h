#pragma once

// The editing side of the text editor page, over the QTextDocument of its TextArea: the syntax
// highlighter of the page's language, whether the text still equals the page's input, replacing the whole text as one undoable edit (imports, new input), imports
// from a file (strict UTF-8) or an http(s) address, and the entries of the selection menu.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcoroqmltask.h>

class CodeHighlighter;
class Request;

// The bytes as UTF-8 text; none when they are not valid UTF-8 (bad or truncated sequences,
// overlong forms, encoded surrogates).
std::optional<QString> decodeStrictUtf8(const QByteArray &bytes);

// The selection menu's entries, in order: "copy" with a selection, "paste" unless read-only,
// "cut" with a selection unless read-only, "selectAll" with a selection that is not everything.
QStringList editorContextMenuEntries(bool hasSelection, bool allSelected, bool readOnly);

class EditorDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    // The names of the languages to colour ("yaml", "javascript", "json"); the first known one is used.
    Q_PROPERTY(QStringList languages READ languages WRITE setLanguages NOTIFY languagesChanged)
    // The text the page was opened with: modified is whether the document differs from it.
    Q_PROPERTY(QString reference READ reference WRITE setReference NOTIFY referenceChanged)
    Q_PROPERTY(bool modified READ modified NOTIFY modifiedChanged)

public:
    explicit EditorDocument(QObject *parent = nullptr);
    ~EditorDocument() override;

    QQuickTextDocument *document() const { return _document; }
    void setDocument(QQuickTextDocument *document);
    QStringList languages() const { return _languages; }
    void setLanguages(const QStringList &languages);
    QString reference() const { return _reference; }
    void setReference(const QString &reference);
    bool modified() const { return _modified; }
    CodeHighlighter *highlighter() const { return _highlighter.get(); }

    // Replaces the whole text as one undoable edit.
    Q_INVOKABLE void replaceAll(const QString &text);
    // The text of the document.
    Q_INVOKABLE QString text() const;

    // Picks a file and puts its text in place of the document's: true when replaced; false when
    // the pick was cancelled or the file is not valid UTF-8 (the text stays).
    Q_INVOKABLE QCoro::QmlTask importFile();
    // Downloads the address and puts its text in place of the document's. Gives "" when replaced,
    // else the message for the failure (the text stays).
    Q_INVOKABLE QCoro::QmlTask importUrl(const QString &url);
    QCoro::Task<bool> importFileTask();
    QCoro::Task<QString> importUrlTask(QString url);

    // The validation text of an address field (value: the field's name): empty, not an http(s)
    // address, or "" when valid.
    Q_INVOKABLE static QString urlError(const QString &text, const QString &value);
    Q_INVOKABLE static QStringList contextMenuEntries(bool hasSelection, bool allSelected, bool readOnly) {
        return editorContextMenuEntries(hasSelection, allSelected, readOnly);
    }

    // The downloader of address imports; the application's by default.
    void setRequest(Request *request) { _request = request; }

Q_SIGNALS:
    void documentChanged();
    void languagesChanged();
    void referenceChanged();
    void modifiedChanged();

private:
    QTextDocument *textDocument() const;
    void attach();
    void updateModified();

    QPointer<QQuickTextDocument> _document;
    QList<QMetaObject::Connection> _connections;
    std::unique_ptr<CodeHighlighter> _highlighter;
    QStringList _languages;
    QString _reference;
    bool _modified = false;
    Request *_request = nullptr;
};
