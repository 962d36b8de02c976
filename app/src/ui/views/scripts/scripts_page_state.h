#pragma once

// The state of the scripts page: the stored override scripts as a list model, this page's
// selection (a selection cell under a key of its own, dropped with the page), and the decisions
// behind opening, saving and deleting a script. The page itself only shows and asks.

#include "models/profile.h"
#include "providers/bridge/id_list_model.h"
#include "providers/async_value.h"
#include "providers/container.h"

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ScriptsPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Rows: id (text), label.
    Q_PROPERTY(QAbstractItemModel *scripts READ scripts CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY scriptsChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectionChanged)

public:
    // The text a new script starts with.
    static const QString scriptTemplate;

    explicit ScriptsPageState(QObject *parent = nullptr);
    // For tests without QML.
    explicit ScriptsPageState(Container &container, QObject *parent = nullptr);
    ~ScriptsPageState() override;

    void classBegin() override {}
    void componentComplete() override;

    QAbstractItemModel *scripts() { return &_model; }
    int count() const { return _model.rowCount(); }
    QStringList selectedIds() const;
    bool selecting() const { return !_selection.isEmpty(); }
    const QString &selectionKey() const { return _key; }

    Q_INVOKABLE bool isSelected(const QString &id) const { return _selection.contains(id); }
    // Adds the id to the selection, or takes it out when present.
    Q_INVOKABLE void toggleSelected(const QString &id);
    // Everything when something is unselected, else nothing.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    // Removes the selected scripts, clears the selection and deletes their files in the background;
    // a file that cannot be deleted is reported and stays.
    Q_INVOKABLE void deleteSelected();

    enum StoreResult { Stored, NameTaken, Failed };
    Q_ENUM(StoreResult)

    // What the editor opens with: the script's label ("" for a new script, id ""), and its text;
    // a new script or one without its file gets the template. Undefined, with an error notice,
    // when the script's file cannot be read: the editor must not open over it.
    Q_INVOKABLE QString editorTitle(const QString &id) const;
    Q_INVOKABLE QVariant editorContent(const QString &id) const;
    // The name prompt's validation text: empty, or taken by another script than the one opened.
    Q_INVOKABLE QString nameError(const QString &text, const QString &openedId) const;
    // Stores the script opened as openedId ("" for a new one) under label with content: writes
    // its file, then puts its record. NameTaken, storing nothing, when the label is new for it and
    // another script already has it; Failed, with an error notice and nothing changed, when the
    // file cannot be written.
    Q_INVOKABLE StoreResult store(const QString &openedId, const QString &label, const QString &content);

Q_SIGNALS:
    void scriptsChanged();
    void selectionChanged();

private:
    void attach(Container &container);
    std::optional<Script> scriptOf(const QString &id) const;
    QList<Script> currentScripts() const;
    void setSelection(const QSet<QString> &ids);

    Container *_container = nullptr;
    QString _key;
    RecordListModel<Script> _model;
    QSet<QString> _selection;
    CellSubscription<AsyncValue<QList<Script>>> _scriptsFeed;
    CellSubscription<QSet<QString>> _selectionFeed;
};
