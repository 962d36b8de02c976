#pragma once

// The selection of an override list page: the set of selected identifiers in the keyed selection
// cell itemsProvider under the page's own unique key, so a new page starts with nothing selected.
// While selection is off the page sees an empty selection, whatever the cell holds.

#include "providers/container.h"
#include "providers/unique_key_state.h"

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>

class OverwriteEditorSelection : public QObject, public QQmlParserStatus, public UniqueKeyStateMixin {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(bool selectable READ selectable WRITE setSelectable NOTIFY selectableChanged)
    // The selected identifiers (sorted); empty while selection is off.
    Q_PROPERTY(QStringList selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectionChanged)

public:
    explicit OverwriteEditorSelection(QObject *parent = nullptr);
    OverwriteEditorSelection(Container &container, QObject *parent = nullptr);
    ~OverwriteEditorSelection() override;

    void classBegin() override {}
    void componentComplete() override;

    QString key() const { return uniqueKey(); }
    bool selectable() const { return _selectable; }
    void setSelectable(bool selectable);
    QStringList selection() const;
    bool selecting() const { return _selectable && !_cell.isEmpty(); }

    Q_INVOKABLE bool isSelected(const QString &id) const { return _selectable && _cell.contains(id); }
    // Adds the identifier when absent, removes it when present; nothing while selection is off.
    Q_INVOKABLE void toggle(const QString &id);
    // The selection becomes exactly these identifiers.
    Q_INVOKABLE void selectAll(const QStringList &ids);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void selectableChanged();
    void selectionChanged();

private:
    void attach(Container &container);
    void write(const QSet<QString> &next);

    Container *_container = nullptr;
    CellSubscription<QSet<QString>> _feed;
    QSet<QString> _cell;
    bool _selectable = false;
};
