/*
 * Keeps a list of a container's visible rows and writes each row's place into its Scope. A change
 * of the children runs readChildren(), which rebuilds the rows and their connections; a change of
 * visibility runs only retag(), which recounts them.
 */
#include "ui/kit/position_tagger.h"

Scope::ItemPosition sectionPosition(int index, int count) {
    // This test must come first, since a single row would also match index 0 and be tagged Start.
    if (count == 1)
        return Scope::StartAndEnd;
    if (index == 0)
        return Scope::Start;
    if (index == count - 1)
        return Scope::End;
    return Scope::Middle;
}

void PositionTagger::setContainer(QQuickItem *container) {
    if (container == _container)
        return;
    disconnect(_childrenConnection);
    _container = container;
    if (container)
        _childrenConnection = connect(container, &QQuickItem::childrenChanged, this, &PositionTagger::readChildren);
    readChildren();
    Q_EMIT containerChanged();
}

void PositionTagger::readChildren() {
    // Old connections go first, or a row that stays would call retag() once more after every
    // rebuild.
    for (const auto &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _items.clear();
    const QList<QQuickItem *> children = _container ? _container->childItems() : QList<QQuickItem *>();
    for (QQuickItem *item : children) {
        // Repeaters sit among the children without being rows.
        if (!item || item->inherits("QQuickRepeater"))
            continue;
        _items.append(item);
        _connections.append(connect(item, &QQuickItem::visibleChanged, this, &PositionTagger::retag));
    }
    retag();
}

void PositionTagger::setTagPositions(bool tag) {
    if (tag == _tag)
        return;
    _tag = tag;
    retag();
}

void PositionTagger::retag() {
    QList<QQuickItem *> shown;
    for (const auto &i : std::as_const(_items))
        if (i && i->isVisible())
            shown.append(i);
    // With tagging off, rows keep the positions they had.
    if (_tag)
        for (int n = 0; n < shown.size(); ++n)
            Scope::of(shown[n])->setItemPosition(sectionPosition(n, static_cast<int>(shown.size())));
    _visible = shown;
    Q_EMIT itemsChanged();
}
