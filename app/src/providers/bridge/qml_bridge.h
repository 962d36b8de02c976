#pragma once

#include "common/async.h"
#include "providers/bridge/qml_values.h"
#include "providers/container.h"
#include "common/state_error.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <qcoro/qcoroqmltask.h>

#include <optional>

// How QML reaches the state container: one container per QML engine (installed before the first
// component loads), singleton facades made from it, and ids and operations crossing into QML.
// The container outlives the engine: the engine is destroyed first.

// Makes the container the one every facade and watcher of this engine uses.
void installStateContainer(QQmlEngine &engine, Container &container);
// The container of the engine that created the object; null outside QML or before installation.
Container *stateContainerOf(const QObject *object);
Container *stateContainerOf(QQmlEngine *engine);

// Registers the bridge's own QML types (module "Ostrel.State" 1.0) and QCoro's task type.
void registerStateBridgeTypes();

// Registers Facade (constructed from the engine's container) as a QML singleton.
template <typename Facade>
void registerStateFacade(const char *uri, int major, int minor, const char *name) {
    qmlRegisterSingletonType<Facade>(uri, major, minor, name, [](QQmlEngine *engine, QJSEngine *) -> QObject * {
        Container *container = stateContainerOf(engine);
        Q_ASSERT_X(container, "registerStateFacade", "no state container installed on this engine");
        return new Facade(*container);
    });
}

// An operation started from QML: its result reaches the `then` callback. A failure is logged as
// "<what> failed: <error>, <stack>" and the callback gets undefined (the operation reports a failure
// to the user itself, where it should). When context (the facade) is destroyed before the result
// arrives, the callback is not called: its engine is gone.
template <typename T>
QCoro::QmlTask toQmlTask(QCoro::Task<T> task, QString what, QObject *context = nullptr) {
    auto guarded = [](QCoro::Task<T> inner, QString name, QPointer<QObject> owner,
                      bool owned) -> QCoro::Task<QVariant> {
        QVariant result;
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                result = QVariant::fromValue(co_await std::move(inner));
        } catch (...) {
            logDetachedFailure(std::current_exception(), name);
        }
        if (owned && !owner)
            throw StateError(name + QStringLiteral(" finished after its view went away"));
        co_return result;
    };
    return QCoro::QmlTask(guarded(std::move(task), std::move(what), QPointer<QObject>(context), context != nullptr));
}

// A nested scope for a QML subtree: watchers given it as their `scope` use its cells. Made by the
// C++ that opens an editor, with the seeds of the edited value.
class StateScope : public QObject {
    Q_OBJECT
public:
    StateScope(Container &parent, std::vector<Seed> seeds, QObject *owner = nullptr);
    ~StateScope() override;
    Container &container() { return *_container; }

private:
    std::unique_ptr<Container> _container;
};
