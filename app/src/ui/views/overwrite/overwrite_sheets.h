#pragma once

// The two sheets the override editors share.
//
// The nested editing sheet (OverwriteNestedSheet.qml, opened with showOverwriteNestedSheet): a
// sheet with a page stack of its own in which one value (a proxy group, a rule) is edited in a
// nested state scope. Nothing is stored by the sheet: leaving it runs the pending staged edits,
// compares the edited value with the value at opening and, when they differ, asks whether to save
// through the owner's save handler. OverwriteNestedSheetState holds that scope and those rules.
//
// The selection sheet (OverwriteSelectionSheet.qml): a sectioned single-choice list. Its sections
// (OverwriteSelectionSection) are flattened into one lazily built list by OverwriteSelectionModel,
// which also finds the selected entry and the place of each row in its section's card.

#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "ui/kit/navigator.h"

#include <QAbstractListModel>
#include <QJSValue>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>

#include <functional>
#include <memory>

class OverwriteNestedSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened with showOverwriteNestedSheet")
    // The nested scope holding the edited value: the sheet provides it as Scope.stateScope.
    Q_PROPERTY(QObject *stateScope READ stateScope CONSTANT)
    // The profile the edited value belongs to, as a string (Scope.profileId).
    Q_PROPERTY(QString profileId READ profileId CONSTANT)
    // The depth of the sheet's own page stack, told by the sheet.
    Q_PROPERTY(int innerDepth READ innerDepth WRITE setInnerDepth NOTIFY innerDepthChanged)
    // A close request is running (its questions open): further ones are ignored.
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)

public:
    // The edited value, compared by value with another read of it.
    class Value {
    public:
        virtual ~Value() = default;
        virtual bool equals(const Value &other) const = 0;
    };
    using Reader = std::function<std::unique_ptr<Value>(Container &)>;
    // Stores the edited value (read from the scope); true when it was stored and the sheet may close.
    using SaveHandler = std::function<QCoro::Task<bool>(QQuickItem *context, Container &scope)>;

    // keepAlive holds the edited cell for the sheet's life (it is made in the new scope).
    OverwriteNestedSheetState(Container &parent, std::vector<Seed> overrides, Reader reader,
                              std::function<std::shared_ptr<void>(Container &)> keepAlive, SaveHandler onSave,
                              qint64 profileId, QObject *owner = nullptr);
    ~OverwriteNestedSheetState() override;

    QObject *stateScope() const { return _scope.get(); }
    Container &scope() { return _scope->container(); }
    QString profileId() const { return QString::number(_profileId); }
    int innerDepth() const { return _innerDepth; }
    bool closing() const { return _closing; }
    void setInnerDepth(int depth);
    // The route the sheet is shown in, and its content (the view context of the save handler).
    void attach(RouteHandle *route, QQuickItem *content);
    // The sheet is open.
    bool shown() const { return _route && !_route->done(); }
    // The edited value differs from the one at opening.
    bool changed();

    // The back action: the inner stack's top page goes, or, on the first page, the sheet is left.
    // The system back never closes the sheet by itself.
    Q_INVOKABLE void handlePop();
    // A tap outside the sheet's surface: with an inner page open, asks first; then leaves.
    Q_INVOKABLE void handleClose();
    // Leaves: runs the pending staged edits, closes when nothing changed, else asks whether to save.
    Q_INVOKABLE void handleExit();
    // Closes the whole sheet at once with a result, without asking (an inner page saved or deleted).
    Q_INVOKABLE void nestedPop(const QVariant &result = QVariant());

    QCoro::Task<> exit();
    QCoro::Task<> close();

    // A sheet stores its value at most once. beginSave is false while a save runs and after one
    // stored the value (a second press of Save, Enter, the leave question); otherwise the caller
    // saves and then tells with endSave whether the value was stored.
    bool beginSave();
    void endSave(bool stored);
    // The sheet whose nested scope this is (what its pages get as Scope.stateScope); null for
    // any other object.
    static OverwriteNestedSheetState *ofScope(QObject *scope);

Q_SIGNALS:
    void innerDepthChanged();
    void closingChanged();
    // The sheet pops its inner stack's top page.
    void popInnerRequested();

private:
    void finish(const QVariant &result = QVariant());
    void setClosing(bool closing);

    std::unique_ptr<StateScope> _scope;
    std::shared_ptr<void> _keepAlive;
    Reader _reader;
    SaveHandler _onSave;
    std::unique_ptr<Value> _origin;
    qint64 _profileId = 0;
    int _innerDepth = 1;
    bool _closing = false;
    enum class SaveState { idle, saving, stored } _save = SaveState::idle;
    QPointer<RouteHandle> _route;
    QPointer<QQuickItem> _content;
};

namespace overwrite_detail {
template <typename T>
class ValueOf final : public OverwriteNestedSheetState::Value {
public:
    explicit ValueOf(T value) : value(std::move(value)) {}
    bool equals(const OverwriteNestedSheetState::Value &other) const override {
        const auto *o = dynamic_cast<const ValueOf<T> *>(&other);
        return o && o->value == value;
    }
    T value;
};

RouteHandle *openNestedSheet(QQuickItem *context, const QVariant &builder, OverwriteNestedSheetState *state);
} // namespace overwrite_detail

// Opens the nested editing sheet over the view of context. cell is the edited-value cell, seeded
// by one of overrides (proxyGroupProvider.seed(group), ruleProvider.seed(rule)) in a scope of its
// own; builder (a QML Component or its URL) makes the sheet's first page, which reaches the scope
// through Scope.stateScope and the profile through Scope.profileId. onSave stores the value.
template <typename H>
RouteHandle *showOverwriteNestedSheet(QQuickItem *context, const H &cell, const QVariant &builder,
                                      std::vector<Seed> overrides, qint64 profileId,
                                      OverwriteNestedSheetState::SaveHandler onSave) {
    using T = typename H::Value;
    Container *parent = stateContainerOf(context);
    if (!parent)
        throw StateError(QStringLiteral("a nested sheet opened without a state container"));
    auto reader = [cell](Container &c) -> std::unique_ptr<OverwriteNestedSheetState::Value> {
        return std::make_unique<overwrite_detail::ValueOf<T>>(c.read(cell));
    };
    auto keepAlive = [cell](Container &c) -> std::shared_ptr<void> {
        return std::make_shared<CellSubscription<T>>(c.listen(cell, [](const T *, const T &) {}));
    };
    auto *state = new OverwriteNestedSheetState(*parent, std::move(overrides), std::move(reader),
                                                std::move(keepAlive), std::move(onSave), profileId);
    return overwrite_detail::openNestedSheet(context, builder, state);
}

// One section of a selection sheet: an optional title, its items and, optionally, a function
// giving an item's subtitle (item => text).
class OverwriteSelectionSection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY changed)
    Q_PROPERTY(QJSValue subtitleOf READ subtitleOf WRITE setSubtitleOf NOTIFY changed)

public:
    explicit OverwriteSelectionSection(QObject *parent = nullptr) : QObject(parent) {}
    QString title() const { return _title; }
    void setTitle(const QString &title);
    QVariantList items() const { return _items; }
    void setItems(const QVariantList &items);
    QJSValue subtitleOf() const { return _subtitleOf; }
    void setSubtitleOf(const QJSValue &subtitleOf);
    bool hasSubtitle() const { return _subtitleOf.isCallable(); }

Q_SIGNALS:
    void changed();

private:
    QString _title;
    QVariantList _items;
    QJSValue _subtitleOf;
};

// The rows of a selection sheet: per section its title row (when it has a title), then one row
// per item. Items are numbered across the sections in order; the selected index is the first item
// equal to the selected value (-1 when none), while every item equal to it shows as selected.
class OverwriteSelectionModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant selectedValue READ selectedValue WRITE setSelectedValue NOTIFY selectedValueChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY sectionsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    // The row of the selected index; -1 when none.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedIndexChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, TitleRole, ItemRole, SectionRole, PositionRole, SelectedRole, SubtitledRole };
    enum Kind { Header, Item };
    Q_ENUM(Kind)

    explicit OverwriteSelectionModel(QObject *parent = nullptr);

    // The sections (OverwriteSelectionSection objects), in order; other entries are left out.
    Q_INVOKABLE void setSections(const QVariantList &sections);
    void setSections(const QList<OverwriteSelectionSection *> &sections);
    QVariant selectedValue() const { return _selected; }
    void setSelectedValue(const QVariant &value);
    int itemCount() const { return _itemCount; }
    int selectedIndex() const { return _selectedIndex; }
    int selectedRow() const { return _selectedIndex < 0 ? -1 : rowOfIndex(_selectedIndex); }

    // The position across the sections of the first item equal to value; -1 when there is none.
    Q_INVOKABLE int indexOf(const QVariant &value) const;
    // The row showing the item at the position across the sections.
    Q_INVOKABLE int rowOfIndex(int index) const;
    // The section's subtitle function (undefined when it has none).
    Q_INVOKABLE QJSValue subtitleFunction(int section) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sectionsChanged();
    void selectedValueChanged();
    void selectedIndexChanged();

private:
    struct Row {
        int section;
        int index; // in the section; -1 for the title row
    };
    void rebuild();
    void updateSelectedIndex();

    QList<QPointer<OverwriteSelectionSection>> _sections;
    QList<Row> _rows;
    QList<int> _sectionOffsets; // items in all sections before each
    QList<int> _firstItemRow;   // the row of each section's first item
    int _itemCount = 0;
    QVariant _selected;
    int _selectedIndex = -1;
};
