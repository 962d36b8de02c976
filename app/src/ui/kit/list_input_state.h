#pragma once

// The list input page's state and rules: the working list of texts the user edits (add several at
// once, edit one, select, delete the selected ones, reorder, reset to the list the page opened
// with) and the checks of the add and edit dialogs. The page never stores the list: its caller
// takes the working list as the page's result. The selection lives in the state container under
// the page's own key while the page is open (a page outside any container keeps it itself).

#include "providers/container.h"

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>

class AppLocalizations;

namespace listinput {

// The longest entry the page accepts.
constexpr int maxEntryLength = 512;

// The values of an added text: split at every comma or full-width comma, each part trimmed, empty
// parts dropped, later duplicates dropped, in input order.
QStringList splitValues(const QString &text);
// The error of adding text to items, or an empty text when it may be added: no values, a value
// longer than maxEntryLength, or a value already in items. label names the field ("Value").
QString addError(const QString &text, const QStringList &items, const QString &label, const AppLocalizations &l10n);
// The error of changing the entry original to value: another entry of items already holds it.
QString editError(const QString &value, const QString &original, const QStringList &items, const QString &label,
                  const AppLocalizations &l10n);
// items without the entry at from, inserted again at to (its index in the new list).
QStringList reordered(const QStringList &items, int from, int to);

} // namespace listinput

class ListInputState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The list the page opened with; setting it also starts the working list over.
    Q_PROPERTY(QStringList origin READ origin WRITE setOrigin NOTIFY originChanged)
    Q_PROPERTY(QStringList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QStringList selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectionChanged)
    // The working list differs from the origin, element by element.
    Q_PROPERTY(bool changed READ changed NOTIFY itemsChanged)

public:
    explicit ListInputState(QObject *parent = nullptr);
    ListInputState(Container &container, QObject *parent = nullptr);
    ~ListInputState() override;

    void classBegin() override {}
    void componentComplete() override;

    QStringList origin() const { return _origin; }
    void setOrigin(const QStringList &items);
    QStringList items() const { return _items; }
    QStringList selection() const;
    bool selecting() const { return !_selection.isEmpty(); }
    bool changed() const { return _items != _origin; }

    // The dialogs' checks: an error text, or "" when valid.
    Q_INVOKABLE QString addError(const QString &text) const;
    Q_INVOKABLE QString editError(const QString &value, const QString &original) const;
    // Appends the values of text (nothing when it does not pass addError).
    Q_INVOKABLE void add(const QString &text);
    // Replaces the entry at index (nothing when value does not pass editError or is empty).
    Q_INVOKABLE void edit(int index, const QString &value);
    Q_INVOKABLE bool isSelected(const QString &entry) const { return _selection.contains(entry); }
    Q_INVOKABLE void toggle(const QString &entry);
    // Clears the selection when it holds every entry, else selects every entry.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void reorder(int from, int to);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void originChanged();
    void itemsChanged();
    void selectionChanged();

private:
    void attach(Container &container);
    void setItems(const QStringList &items);
    void setSelection(const QSet<QString> &selection);
    QString label() const;
    const AppLocalizations &l10n() const;

    QString _key;
    Container *_container = nullptr;
    CellSubscription<QSet<QString>> _selectionFeed;
    QStringList _origin;
    QStringList _items;
    QSet<QString> _selection;
};
