/*
 * Implements the text forms, copy-with-change methods and comparison of the QML value records,
 * plus the dispatch of the keyboard intents. Records are changed by copying: a with-method returns
 * an altered copy and leaves its source alone. Values from QML arrive as QVariant, so the methods
 * here test the exact meta type before unpacking one. Intents is one process-wide object that QML
 * and C++ share.
 */
#include "ui/kit/view_records.h"

#include "ui/kit/navigator.h"

namespace {
QString callbackText(const QJSValue &f) { return f.isCallable() ? QStringLiteral("<function>") : QStringLiteral("null"); }
QString optionalText(const std::optional<QString> &s) { return s ? *s : QStringLiteral("null"); }
} // namespace

QString IconButtonData::toString() const {
    return QStringLiteral("IconButtonData(icon: %1, onPressed: %2, tooltip: %3)").arg(icon, callbackText(onPressed), tooltip);
}

// Without a callable validator the text passes. A string answer is the error text; any other
// answer that is not an error, such as undefined or a number, passes.
QString Field::validate(const QString &text) const {
    if (!validator.isCallable())
        return {};
    const QJSValue answer = QJSValue(validator).call({QJSValue(text)});
    // Tested before isString, because a thrown error object is no string and would otherwise count
    // as a pass. Its message becomes the error text.
    if (answer.isError())
        return answer.toString();
    return answer.isString() ? answer.toString() : QString();
}

QString Field::toString() const {
    return QStringLiteral("Field(label: %1, value: %2, validator: %3)").arg(label, value, callbackText(validator));
}

AppBarSearchState AppBarSearchState::withQuery(const QVariant &q) const {
    AppBarSearchState next = *this;
    // undefined arrives as an invalid variant and null as a null one. An empty string is neither,
    // so it keeps the page in search mode.
    if (q.isValid() && !q.isNull())
        next.query = q.toString();
    else
        next.query.reset();
    return next;
}

QString AppBarSearchState::toString() const {
    return QStringLiteral("AppBarSearchState(onSearch: %1, autoAddSearch: %2, query: %3)")
        .arg(callbackText(onSearch), autoAddSearch ? QStringLiteral("true") : QStringLiteral("false"), optionalText(query));
}

AppBarState AppBarState::withSearchState(const QVariant &s) const {
    AppBarState next = *this;
    // A value of any other type, not just null, ends the search state.
    if (s.userType() == qMetaTypeId<AppBarSearchState>())
        next.searchState = s.value<AppBarSearchState>();
    else
        next.searchState.reset();
    return next;
}

QString AppBarState::toString() const {
    QStringList parts;
    for (const IconButtonData &a : actions)
        parts << a.toString();
    return QStringLiteral("AppBarState(actions: [%1], searchState: %2, editState: %3)")
        .arg(parts.join(QStringLiteral(", ")), searchState ? searchState->toString() : QStringLiteral("null"),
             editState.isValid() ? editState.toString() : QStringLiteral("null"));
}

QVariantList AppBarState::actionsValue() const {
    QVariantList list;
    for (const IconButtonData &a : actions)
        list << QVariant::fromValue(a);
    return list;
}

AppBarState ViewRecords::appBarState(const QVariantList &actions, const QVariant &searchState) const {
    AppBarState state;
    // Entries of another type are dropped silently, so the list can come out shorter than the one
    // passed.
    for (const QVariant &a : actions)
        if (a.userType() == qMetaTypeId<IconButtonData>())
            state.actions << a.value<IconButtonData>();
    return state.withSearchState(searchState);
}

bool ViewRecords::same(const QVariant &a, const QVariant &b) const {
    // No conversion takes place: an int 1 and a double 1.0 are not the same.
    if (a.userType() != b.userType())
        return false;
    const int type = a.userType();
    if (type == qMetaTypeId<IconButtonData>())
        return a.value<IconButtonData>() == b.value<IconButtonData>();
    if (type == qMetaTypeId<Field>())
        return a.value<Field>() == b.value<Field>();
    if (type == qMetaTypeId<AppBarSearchState>())
        return a.value<AppBarSearchState>() == b.value<AppBarSearchState>();
    if (type == qMetaTypeId<AppBarState>())
        return a.value<AppBarState>() == b.value<AppBarState>();
    return a == b;
}

Intents &Intents::instance() {
    // Allocated once and never deleted, so references stay valid until the process ends.
    static Intents *intents = new Intents(nullptr);
    return *intents;
}

Intents *Intents::create(QQmlEngine *, QJSEngine *) {
    Intents *i = &instance();
    // Without this the QML engine would own the singleton it got from create and delete it at its
    // own teardown.
    QJSEngine::setObjectOwnership(i, QJSEngine::CppOwnership);
    return i;
}

void Intents::invoke(Intent intent) {
    switch (intent) {
    case EscapeBack:
        Navigator::instance().back();
        return;
    case CloseWindow:
        Q_EMIT closeWindowRequested();
        return;
    }
}

QString Intents::controlSingleActivator(const QString &key) {
    // The round trip through QKeySequence normalises the text, so "w" gives "Ctrl+W".
    return QKeySequence(QStringLiteral("Ctrl+") + key).toString(QKeySequence::PortableText);
}
