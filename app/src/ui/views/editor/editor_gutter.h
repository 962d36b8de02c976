#pragma once

// The editor's gutter: the line numbers of the visible lines and, 20 wide beside them, a marker on
// each line that opens a block (its next non-blank line is indented deeper, or it ends with an
// opening bracket). Fed by the document's blocks and their laid-out positions, so only the
// visible lines are visited.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QQuickTextDocument>

class QTextBlock;

// Whether the line opens a block that could fold.
bool opensBlock(const QTextBlock &block);

class EditorGutter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    // The editor's scroll position and its padding above the first line.
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY contentYChanged)
    Q_PROPERTY(qreal topPadding MEMBER _topPadding WRITE setTopPadding NOTIFY topPaddingChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color MEMBER _color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor currentColor MEMBER _currentColor WRITE setCurrentColor NOTIFY colorChanged)
    // The cursor's position in the document: its line number is drawn in currentColor.
    Q_PROPERTY(int cursorPosition MEMBER _cursorPosition WRITE setCursorPosition NOTIFY cursorPositionChanged)

public:
    static constexpr qreal foldColumnWidth = 20;

    explicit EditorGutter(QQuickItem *parent = nullptr);

    QQuickTextDocument *document() const { return _document; }
    void setDocument(QQuickTextDocument *document);
    qreal contentY() const { return _contentY; }
    void setContentY(qreal y);
    void setTopPadding(qreal padding);
    QFont font() const { return _font; }
    void setFont(const QFont &font);
    void setColor(const QColor &color);
    void setCurrentColor(const QColor &color);
    void setCursorPosition(int position);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void documentChanged();
    void contentYChanged();
    void topPaddingChanged();
    void fontChanged();
    void colorChanged();
    void cursorPositionChanged();

private:
    void updateWidth();

    QPointer<QQuickTextDocument> _document;
    QList<QMetaObject::Connection> _connections;
    qreal _contentY = 0;
    qreal _topPadding = 0;
    QFont _font;
    QColor _color{0x9D, 0x9D, 0x9F};
    QColor _currentColor{0x38, 0x3A, 0x42};
    int _cursorPosition = 0;
    int _digits = 0;
};
