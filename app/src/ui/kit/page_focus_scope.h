#pragma once

// The page's focus scope and its keyboard traversal: Tab and Backtab walk the page's controls in
// their focus chain, and the arrow keys move the focus to the nearest focusable control in their
// direction inside the page. Where none lies that way, Down and Right go on to the next control of
// the enclosing scope and Up and Left to the previous one; at the window's top level scope the
// step does nothing. A control that uses an arrow key itself (a text field, a slider) keeps it.
//
//   AppScaffold { PageFocusScope { anchors.fill: parent; ... } }

#include <QQmlEngine>
#include <QQuickItem>

class PageFocusScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PageFocusScope(QQuickItem *parent = nullptr);

    // The focusable item nearest to `from` in the direction of the arrow key inside `scope`
    // (standard directional search: candidates ahead of it, the nearest by distance along the
    // direction plus twice the sideways offset), or null.
    static QQuickItem *directionalCandidate(QQuickItem *scope, QQuickItem *from, Qt::Key key);
    // One directional step from the focused item: true when the focus moved.
    bool moveFocus(Qt::Key key);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
