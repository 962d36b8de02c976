/*
 * Ties the text area's document to syntax colouring, change tracking and imports. Setting the
 * document or the languages runs attach, which rebuilds the highlighter and the contentsChanged
 * connection. That connection and a new reference both end in updateModified, the one place where
 * the modified flag is written. The two imports get their text in a coroutine and hand it to
 * replaceAll, so they reach the modified flag through the same signal as typing.
 */
#include "ui/views/editor/editor_document.h"

#include "common/async.h"
#include "profile_and_network/picker.h"
#include "profile_and_network/request.h"
#include "common/string_ext.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/bridge/qml_bridge.h"
#include "ui/views/editor/code_highlighter.h"
#include "models/profile.h"

#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace {
// The document keeps line feeds only: a text with CR LF is compared and inserted as LF.
QString normalized(const QString &text) {
    // Without a carriage return the implicitly shared string goes back as it is, with no
    // characters copied.
    if (!text.contains(u'\r'))
        return text;
    QString copy = text;
    // The pair goes first: "a\r\nb" becomes "a\nb". Replacing single \r first would turn the pair
    // into two line feeds and add an empty line.
    copy.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    copy.replace(u'\r', u'\n');
    return copy;
}
} // namespace

std::optional<QString> decodeStrictUtf8(const QByteArray &bytes) {
    // Stateless treats the bytes as complete, so a sequence cut off at the end is an error instead
    // of being kept for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode returns a lazy object, and its conversion to QString does the work; with auto here,
    // hasError would be asked before a byte was read.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList editorContextMenuEntries(bool hasSelection, bool allSelected, bool readOnly) {
    // A partial selection in a read-only text gives copy and selectAll; no selection gives paste
    // alone, or nothing when read-only.
    QStringList entries;
    if (hasSelection)
        entries << QStringLiteral("copy");
    if (!readOnly)
        entries << QStringLiteral("paste");
    if (hasSelection && !readOnly)
        entries << QStringLiteral("cut");
    if (hasSelection && !allSelected)
        entries << QStringLiteral("selectAll");
    return entries;
}

EditorDocument::EditorDocument(QObject *parent) : QObject(parent) {}
EditorDocument::~EditorDocument() = default;

// Null before a document is set and again once it is destroyed, because the QPointer clears
// itself; the callers test for it.
QTextDocument *EditorDocument::textDocument() const { return _document ? _document->textDocument() : nullptr; }

void EditorDocument::setDocument(QQuickTextDocument *document) {
    if (_document == document)
        return;
    _document = document;
    attach();
    Q_EMIT documentChanged();
}

void EditorDocument::setLanguages(const QStringList &languages) {
    if (languages == _languages)
        return;
    _languages = languages;
    attach();
    Q_EMIT languagesChanged();
}

void EditorDocument::setReference(const QString &reference) {
    // Normalized before it is stored, since toPlainText gives line feeds only: "a\r\nb" kept as it
    // is would have 4 characters against the document's 3 and always count as modified.
    const QString next = normalized(reference);
    if (next == _reference)
        return;
    _reference = next;
    Q_EMIT referenceChanged();
    updateModified();
}

void EditorDocument::attach() {
    // Without this, a change of languages would connect updateModified to the same document a
    // second time.
    for (const auto &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _highlighter.reset();
    QTextDocument *document = textDocument();
    if (!document)
        return;
    std::optional<CodeLanguage> language;
    for (const QString &name : std::as_const(_languages))
        if ((language = codeLanguageFromName(name)))
            break;
    if (language)
        _highlighter = std::make_unique<CodeHighlighter>(document, language);
    _connections << connect(document, &QTextDocument::contentsChanged, this, &EditorDocument::updateModified);
    updateModified();
}

void EditorDocument::updateModified() {
    QTextDocument *document = textDocument();
    bool modified = false;
    // characterCount includes the final paragraph separator: "abc" counts 4, and 4 - 1 is compared
    // with the reference's 3. Without a document the flag is false.
    if (document) {
        // A length that differs settles it without copying the text out of the document.
        modified = document->characterCount() - 1 != _reference.size() || document->toPlainText() != _reference;
    }
    if (modified == _modified)
        return;
    _modified = modified;
    Q_EMIT modifiedChanged();
}

QString EditorDocument::text() const {
    QTextDocument *document = textDocument();
    return document ? document->toPlainText() : QString();
}

void EditorDocument::replaceAll(const QString &text) {
    QTextDocument *document = textDocument();
    if (!document)
        return;
    QTextCursor cursor(document);
    // The edit block joins removal and insertion into one undo step; setPlainText would clear the
    // undo history instead.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(normalized(text));
    cursor.endEditBlock();
}

QCoro::QmlTask EditorDocument::importFile() { return toQmlTask(importFileTask(), QStringLiteral("importFile"), this); }

QCoro::Task<bool> EditorDocument::importFileTask() {
    // Lives in the coroutine frame, so it can still be tested after the wait if this object was
    // destroyed meanwhile.
    QPointer<EditorDocument> self(this);
    const std::optional<PickedFile> file = co_await picker().pickerFile(profileSizeLimit);
    if (!self || !file)
        co_return false;
    const std::optional<QString> text = decodeStrictUtf8(file->bytes);
    if (!text)
        co_return false;
    replaceAll(*text);
    co_return true;
}

QCoro::QmlTask EditorDocument::importUrl(const QString &url) {
    return toQmlTask(importUrlTask(url), QStringLiteral("importUrl"), this);
}

// The address is taken by value: the frame owns its copy, while a reference could dangle after the
// first suspension.
QCoro::Task<QString> EditorDocument::importUrlTask(QString url) {
    QPointer<EditorDocument> self(this);
    const AppLocalizations &l10n = AppLocalizations::instance();
    if (!urlError(url, QString()).isEmpty())
        co_return l10n.unknownNetworkError();
    Request &downloader = _request ? *_request : request();
    QString failure;
    QString text;
    try {
        // Made before it is awaited, its control named: see ProfileExtension::checkAndUpdateAndCopy.
        QCoro::Task<TextResponse> fetching = downloader.getTextResponseForUrl(url, DownloadControl{});
        text = (co_await std::move(fetching)).data;
    } catch (const std::exception &error) {
        failure = networkErrorMessage(error, l10n).value_or(l10n.unknownNetworkError());
    }
    // Tested once after the try block, for success and failure alike, before replaceAll touches a
    // member.
    if (!self)
        co_return QString();
    if (!failure.isEmpty())
        co_return failure;
    replaceAll(text);
    co_return QString();
}

QString EditorDocument::urlError(const QString &text, const QString &value) {
    const AppLocalizations &l10n = AppLocalizations::instance();
    if (text.isEmpty())
        return l10n.emptyTip(value);
    const QString scheme = QUrl(text).scheme().toLower();
    if (!StringExt::isUrl(text) || (scheme != u"http" && scheme != u"https"))
        return l10n.urlTip(value);
    return QString();
}
