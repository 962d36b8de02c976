#pragma once

#include "providers/container.h"

#include <QObject>

#include <functional>
#include <vector>

// Binds a keep-alive cell to a QML singleton facade: the facade exposes one Q_PROPERTY per field a
// view needs, and each property's NOTIFY fires only when that field changed.
//
//   class AppSettingFacade : public QObject {
//       Q_OBJECT
//       Q_PROPERTY(bool minimizeOnExit READ minimizeOnExit NOTIFY minimizeOnExitChanged)
//   public:
//       explicit AppSettingFacade(Container &c) : _container(c), _settings(c, appSettingProvider) {
//           _settings.field(this, &AppSettingProps::minimizeOnExit, &AppSettingFacade::minimizeOnExitChanged);
//       }
//       bool minimizeOnExit() const { return _settings.value().minimizeOnExit; }
//       // QML never writes a record: typed methods update the cell with a changed copy.
//       Q_INVOKABLE void setMinimizeOnExit(bool on);
//   ...
template <typename V>
class FacadeBinding {
public:
    template <typename H>
    FacadeBinding(Container &container, const H &handle)
        : _subscription(container.listen(handle, [this](const V *previous, const V &next) {
              if (previous)
                  for (auto &field : _fields)
                      field(*previous, next);
          })) {}
    FacadeBinding(const FacadeBinding &) = delete;
    FacadeBinding &operator=(const FacadeBinding &) = delete;

    // Emits signal on owner whenever project(value) changes; project is a member pointer or a function.
    template <typename Owner, typename Project>
    void field(Owner *owner, Project project, void (Owner::*signal)()) {
        _fields.push_back([owner, project, signal](const V &previous, const V &next) {
            if (!(std::invoke(project, previous) == std::invoke(project, next)))
                (owner->*signal)();
        });
    }

    // The cell's current value.
    const V &value() const { return _subscription.read(); }

private:
    CellSubscription<V> _subscription;
    std::vector<std::function<void(const V &, const V &)>> _fields;
};
