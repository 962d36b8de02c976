#pragma once

// The small records views pass around: an app bar's content and its search mode, an icon button,
// an input field with its check, and the two keyboard intents. They carry callbacks of the views,
// so they are QML value types; QML makes them through the ViewRecords singleton.

#include <QJSValue>
#include <QKeySequence>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

// An icon button: its icon (a name of the icon font), what it does and its tooltip.
struct IconButtonData {
    Q_GADGET
    QML_VALUE_TYPE(iconButtonData)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QJSValue onPressed READ pressedCallback)
    Q_PROPERTY(QString tooltip MEMBER tooltip)

public:
    QString icon;
    QJSValue onPressed;
    QString tooltip;

    QJSValue pressedCallback() const { return onPressed; }
    Q_INVOKABLE QString toString() const;
    friend bool operator==(const IconButtonData &a, const IconButtonData &b) {
        return a.icon == b.icon && a.tooltip == b.tooltip && a.onPressed.strictlyEquals(b.onPressed);
    }
};

// An input field: its label, its value and an optional check of an entered text, a function
// that answers an error text (or nothing when the text is fine).
struct Field {
    Q_GADGET
    QML_VALUE_TYPE(field)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString value MEMBER value)
    Q_PROPERTY(QJSValue validator READ validatorCallback)

public:
    QString label;
    QString value;
    QJSValue validator;

    QJSValue validatorCallback() const { return validator; }
    // The check's error text for a text; empty when it passes or there is no check.
    Q_INVOKABLE QString validate(const QString &text) const;
    Q_INVOKABLE QString toString() const;
    friend bool operator==(const Field &a, const Field &b) {
        return a.label == b.label && a.value == b.value && a.validator.strictlyEquals(b.validator);
    }
};

// A page's search mode: the callback that gets every query text, and the query (absent outside
// search mode; an empty text counts as present).
struct AppBarSearchState {
    Q_GADGET
    QML_VALUE_TYPE(appBarSearchState)
    Q_PROPERTY(QJSValue onSearch READ searchCallback)
    Q_PROPERTY(bool autoAddSearch MEMBER autoAddSearch)
    Q_PROPERTY(QVariant query READ queryValue)
    Q_PROPERTY(bool searching READ searching)

public:
    QJSValue onSearch;
    bool autoAddSearch = true;
    std::optional<QString> query;

    QJSValue searchCallback() const { return onSearch; }
    QVariant queryValue() const { return query ? QVariant(*query) : QVariant(); }
    bool searching() const { return query.has_value(); }
    // A copy with the query (undefined or null: absent).
    Q_INVOKABLE AppBarSearchState withQuery(const QVariant &query) const;
    Q_INVOKABLE QString toString() const;
    friend bool operator==(const AppBarSearchState &a, const AppBarSearchState &b) {
        return a.autoAddSearch == b.autoAddSearch && a.query == b.query && a.onSearch.strictlyEquals(b.onSearch);
    }
};

// The content of a page's app bar: its actions, its search mode and its edit mode (a value of the
// page, absent outside edit mode).
struct AppBarState {
    Q_GADGET
    QML_VALUE_TYPE(appBarState)
    Q_PROPERTY(QVariantList actions READ actionsValue)
    Q_PROPERTY(QVariant searchState READ searchStateValue)
    Q_PROPERTY(QVariant editState MEMBER editState)

public:
    QList<IconButtonData> actions;
    std::optional<AppBarSearchState> searchState;
    QVariant editState;

    QVariant searchStateValue() const { return searchState ? QVariant::fromValue(*searchState) : QVariant(); }
    QVariantList actionsValue() const;
    Q_INVOKABLE AppBarState withSearchState(const QVariant &searchState) const;
    Q_INVOKABLE QString toString() const;
    friend bool operator==(const AppBarState &, const AppBarState &) = default;
};

// Makes the records from QML (value types cannot be built there directly in this Qt).
class ViewRecords : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ViewRecords(QObject *parent) : QObject(parent) {}
    static ViewRecords *create(QQmlEngine *, QJSEngine *) { return new ViewRecords(nullptr); }

    Q_INVOKABLE IconButtonData iconButton(const QString &icon, const QJSValue &onPressed, const QString &tooltip) const {
        return {icon, onPressed, tooltip};
    }
    Q_INVOKABLE Field field(const QString &label, const QString &value, const QJSValue &validator = {}) const {
        return {label, value, validator};
    }
    Q_INVOKABLE AppBarSearchState searchState(const QJSValue &onSearch, bool autoAddSearch = true) const {
        return {.onSearch = onSearch, .autoAddSearch = autoAddSearch, .query = std::nullopt};
    }
    // actions: a list of iconButtonData values.
    Q_INVOKABLE AppBarState appBarState(const QVariantList &actions, const QVariant &searchState = {}) const;
    // Same by value (callbacks by identity).
    Q_INVOKABLE bool same(const QVariant &a, const QVariant &b) const;
};

// The keyboard intents of the views: EscapeBack takes one back step (Navigator.back), CloseWindow
// asks the window to close; the window's owner connects closeWindowRequested.
class Intents : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Intent { EscapeBack, CloseWindow };
    Q_ENUM(Intent)

    explicit Intents(QObject *parent) : QObject(parent) {}
    static Intents &instance();
    static Intents *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void invoke(Intent intent);
    // A single-key shortcut with the command modifier alone (Ctrl here), e.g. "Ctrl+W".
    Q_INVOKABLE static QString controlSingleActivator(const QString &key);

Q_SIGNALS:
    void closeWindowRequested();
};
