#pragma once

#include "providers/unique_key_state.h"

#include <QObject>

// QML form of UniqueKeyStateMixin: a key drawn when the item is created, constant for its life.
class UniqueKeyState : public QObject, public UniqueKeyStateMixin {
    Q_OBJECT
    Q_PROPERTY(QString key READ key CONSTANT)
public:
    explicit UniqueKeyState(QObject *parent = nullptr) : QObject(parent) {}
    QString key() const { return uniqueKey(); }
};
