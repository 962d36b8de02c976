/*
 * Connects a row source to a page: a change in the container reaches sourceChanged, which either
 * marks the rows stale while the page is inactive or asks the throttler for a catchUp, where the
 * source copies the list again. Filters and pausing go straight to the source, and the controller
 * keeps only the values its properties report.
 */
#include "ui/kit/list_page_controller.h"

#include "providers/bridge/qml_bridge.h"

#include <cmath>

using namespace std::chrono_literals;

namespace {
constexpr auto updateWindow = 300ms;
} // namespace

ListPageController::ListPageController(std::unique_ptr<ListPageSource> source, FunctionTag tag, QObject *parent)
    : QObject(parent), _source(std::move(source)), _tag(tag),
      _throttle([](const FunctionTag &t) { return enumText(t); }) {
    connect(_source->model(), &CountedListModel::countChanged, this, &ListPageController::countChanged);
}

// The source's listener captures this, so it is closed before any member is destroyed.
ListPageController::~ListPageController() { _source->close(); }

void ListPageController::componentComplete() {
    // A container attached from C++ beforehand is kept.
    if (!_container)
        if (Container *container = stateContainerOf(this))
            attach(*container);
}

void ListPageController::attach(Container &container) {
    // Drops the subscription to an earlier container before following the new one.
    _source->close();
    _container = &container;
    _source->set(container);
    _source->listen(container, [this] { sourceChanged(); });
}

void ListPageController::sourceChanged() {
    if (!_active) {
        _stale = true;
        return;
    }
    // The throttled call can outlive the controller, hence the guarded pointer.
    _throttle.call(_tag, [self = QPointer<ListPageController>(this)] {
        if (self)
            self->catchUp();
    }, ThrottleOptions{.duration = updateWindow});
}

void ListPageController::catchUp() {
    if (!_container || !_active)
        return;
    _stale = false;
    _source->set(*_container);
}

void ListPageController::setActive(bool active) {
    if (active == _active)
        return;
    // Set before catchUp, which returns at once while inactive.
    _active = active;
    if (_active && _stale)
        catchUp();
    Q_EMIT activeChanged();
}

void ListPageController::search(const QString &query) {
    if (query == _query)
        return;
    _query = query;
    // The source takes both filters together, so the unchanged keywords are passed along.
    _source->setFilter(_keywords, _query);
    Q_EMIT queryChanged();
}

void ListPageController::updateKeywords(const QStringList &keywords) {
    if (keywords == _keywords)
        return;
    _keywords = keywords;
    _source->setFilter(_keywords, _query);
    Q_EMIT keywordsChanged();
}

void ListPageController::setAutoScrollToEnd() {
    if (!_autoScrollToEnd)
        return;
    _autoScrollToEnd = false;
    _source->pause();
    Q_EMIT autoScrollToEndChanged();
}

void ListPageController::resumeAutoScrollToEnd() {
    if (_container) {
        // Resuming reads the current list, so nothing is left to catch up.
        _stale = false;
        _source->resume(*_container);
    }
    if (!std::exchange(_autoScrollToEnd, true))
        Q_EMIT autoScrollToEndChanged();
}

QString ListPageController::labelAt(double progress) const {
    const int rows = count();
    // A NaN would pass through the clamp, and its conversion to int is undefined.
    if (rows == 0 || !std::isfinite(progress))
        return {};
    // With 4 rows, progress 0.5 gives 1.5, rounded to row 2.
    const double at = std::round(std::clamp(progress, 0.0, 1.0) * (rows - 1)); // halves away from zero
    return _source->labelOf(int(at));
}
