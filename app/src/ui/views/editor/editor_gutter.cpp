/*
 * Paints line numbers and block markers beside the text area, in step with its scroll position.
 * The setters store a value and ask for a repaint; paint then finds the first visible block
 * through the document's layout and walks down until one lies below the item. Signals of the
 * document and its layout ask for the same repaint. The width is worked out apart from painting,
 * when the document, its block count or the font changes.
 */
#include "ui/views/editor/editor_gutter.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>

namespace {
// Counts characters, not columns: a tab adds one, like a space.
int indentOf(const QString &text) {
    int n = 0;
    while (n < text.size() && (text[n] == u' ' || text[n] == u'\t'))
        ++n;
    return n;
}
bool isBlank(const QString &text) { return indentOf(text) == text.size(); }
} // namespace

bool opensBlock(const QTextBlock &block) {
    const QString text = block.text();
    if (isBlank(text))
        return false;
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(u'{') || trimmed.endsWith(u'['))
        return true;
    // Looks a few lines ahead only: a run of blank lines longer than that ends the search.
    QTextBlock next = block.next();
    // The first non-blank line decides: "  b" below "a:" gives 2 > 0 and a marker, "b:" gives 0 >
    // 0 and none.
    for (int i = 0; next.isValid() && i < 16; ++i, next = next.next())
        if (!isBlank(next.text()))
            return indentOf(next.text()) > indentOf(text);
    return false;
}

EditorGutter::EditorGutter(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    updateWidth();
}

void EditorGutter::setDocument(QQuickTextDocument *document) {
    if (_document == document)
        return;
    for (const auto &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _document = document;
    if (QTextDocument *doc = document ? document->textDocument() : nullptr) {
        _connections << connect(doc, &QTextDocument::blockCountChanged, this, [this] { updateWidth(); });
        _connections << connect(doc, &QTextDocument::contentsChanged, this, [this] { update(); });
        // The layout can change without an edit, for instance when a new width wraps lines
        // differently, and that moves the numbers too.
        _connections << connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                [this] { update(); });
    }
    updateWidth();
    update();
    Q_EMIT documentChanged();
}

void EditorGutter::setContentY(qreal y) {
    // The comparison is relative: against 0 only an exact 0 counts as equal, so even a tiny scroll
    // away from the top repaints.
    if (qFuzzyCompare(y, _contentY))
        return;
    _contentY = y;
    update();
    Q_EMIT contentYChanged();
}

void EditorGutter::setTopPadding(qreal padding) {
    if (qFuzzyCompare(padding, _topPadding))
        return;
    _topPadding = padding;
    update();
    Q_EMIT topPaddingChanged();
}

void EditorGutter::setFont(const QFont &font) {
    if (font == _font)
        return;
    _font = font;
    // updateWidth never stores less than 2, so 0 forces it to measure again in the new font
    // although the number of digits is the same.
    _digits = 0;
    updateWidth();
    update();
    Q_EMIT fontChanged();
}

void EditorGutter::setColor(const QColor &color) {
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void EditorGutter::setCurrentColor(const QColor &color) {
    _currentColor = color;
    update();
    Q_EMIT colorChanged();
}

void EditorGutter::setCursorPosition(int position) {
    if (position == _cursorPosition)
        return;
    _cursorPosition = position;
    update();
    Q_EMIT cursorPositionChanged();
}

void EditorGutter::updateWidth() {
    QTextDocument *doc = _document ? _document->textDocument() : nullptr;
    // At least two digits are reserved, so the width stays put up to 99 lines and grows at 100.
    const int digits = std::max(2, static_cast<int>(QString::number(doc ? doc->blockCount() : 1).size()));
    if (digits == _digits)
        return;
    _digits = digits;
    const QFontMetricsF metrics(_font);
    // Of the 12 extra, paint leaves 4 between the numbers and the marker column, and the other 8
    // stay free on the left.
    setImplicitWidth(std::ceil(metrics.horizontalAdvance(QString(digits, u'9'))) + 12 + foldColumnWidth);
}

void EditorGutter::paint(QPainter *painter) {
    QTextDocument *doc = _document ? _document->textDocument() : nullptr;
    if (!doc)
        return;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    painter->setFont(_font);
    const QFontMetricsF metrics(_font);
    const qreal numberRight = width() - foldColumnWidth - 4;
    const QTextBlock currentBlock = doc->findBlock(_cursorPosition);
    // The first visible line from the layout's hit test, then down to the bottom edge.
    const int first = layout->hitTest(QPointF(0, std::max<qreal>(0, _contentY - _topPadding)), Qt::FuzzyHit);
    // hitTest gives a character position, which findBlock turns into its line; a miss, -1, becomes
    // 0 and so the first line.
    for (QTextBlock block = doc->findBlock(std::max(0, first)); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        // From layout to item coordinates: a block at 100 with padding 8, scrolled by 60, is drawn
        // at 48.
        const qreal y = rect.top() + _topPadding - _contentY;
        if (y > height())
            break;
        if (y + rect.height() < 0)
            continue;
        // One row high rather than the block's height, so a wrapped line has its number beside its
        // first row.
        const QRectF line(0, y, numberRight, metrics.height());
        // Set anew for each line, because the chevron below leaves its own pen in the painter.
        painter->setPen(block == currentBlock ? _currentColor : _color);
        painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, QString::number(block.blockNumber() + 1));
        if (opensBlock(block)) {
            // A small downward chevron centred in the marker column.
            const qreal cx = width() - foldColumnWidth / 2;
            const qreal cy = y + metrics.height() / 2;
            QPainterPath chevron;
            chevron.moveTo(cx - 3.5, cy - 1.75);
            chevron.lineTo(cx, cy + 1.75);
            chevron.lineTo(cx + 3.5, cy - 1.75);
            painter->setPen(QPen(_color, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(chevron);
        }
    }
}
