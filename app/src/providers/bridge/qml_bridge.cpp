/*
 * Ties a state container to a QML engine through a named child object, which later lookups find
 * from the engine or from an object it created. The attachment holds a bare pointer and does not
 * own the container, whereas a StateScope owns its nested one.
 */
#include "providers/bridge/qml_bridge.h"

#include "providers/bridge/unique_key_state_item.h"

#include <QPointer>
#include <qcoro/qcoroqml.h>

namespace {

// Carries the container pointer as a child of the engine.
class ContainerAttachment : public QObject {
public:
    // The engine is the parent and deletes the attachment; findChild matches it by this object
    // name.
    ContainerAttachment(Container &c, QObject *engine) : QObject(engine), container(&c) {
        setObjectName(QStringLiteral("stateContainer"));
    }
    Container *container;
};

} // namespace

void installStateContainer(QQmlEngine &engine, Container &container) {
    if (auto *existing = engine.findChild<ContainerAttachment *>(QStringLiteral("stateContainer"),
                                                                 Qt::FindDirectChildrenOnly)) {
        // Installing again swaps the pointer in place, so only later lookups see the new
        // container.
        existing->container = &container;
        return;
    }
    new ContainerAttachment(container, &engine);
}

Container *stateContainerOf(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    auto *attachment =
        engine->findChild<ContainerAttachment *>(QStringLiteral("stateContainer"), Qt::FindDirectChildrenOnly);
    return attachment ? attachment->container : nullptr;
}

Container *stateContainerOf(const QObject *object) {
    // An object without a QML engine gives a null engine, which the other overload turns into a
    // null container.
    return stateContainerOf(qmlEngine(object));
}

void registerStateBridgeTypes() {
    QCoro::Qml::registerTypes();
    qmlRegisterType<UniqueKeyState>("Ostrel.State", 1, 0, "UniqueKeyState");
    qmlRegisterUncreatableType<StateScope>("Ostrel.State", 1, 0, "StateScope",
                                           QStringLiteral("made by the code that opens an editor"));
}

StateScope::StateScope(Container &parent, std::vector<Seed> seeds, QObject *owner)
    : QObject(owner), _container(std::make_unique<Container>(parent, std::move(seeds))) {}

StateScope::~StateScope() = default;
