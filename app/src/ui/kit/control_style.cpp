/*
 * Backs the per-control style values with setters that return early on an equal value, so a
 * binding writing the same value again emits no signal; the application-wide style name is chosen
 * here too.
 */
#include "ui/kit/control_style.h"

#include <QQuickStyle>

void ControlStyle::setVariant(Variant v) {
    if (_variant == v)
        return;
    _variant = v;
    Q_EMIT variantChanged();
}

void ControlStyle::setLabel(const QString &label) {
    if (_label == label)
        return;
    _label = label;
    Q_EMIT labelChanged();
}

void ControlStyle::setError(bool error) {
    if (_error == error)
        return;
    _error = error;
    Q_EMIT errorChanged();
}

void ControlStyle::setRound(bool round) {
    if (_round == round)
        return;
    _round = round;
    Q_EMIT roundChanged();
}

void useApplicationStyle() { QQuickStyle::setStyle(QStringLiteral("Ostrel")); }
