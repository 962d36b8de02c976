#include "ui/views/overwrite/icon_edit_state.h"

#include "common/async.h"
#include "common/debouncer.h"
#include "database/database.h"
#include "ui/kit/icon_cache.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {
QEasingCurve cubic(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

// The slot opens ease-in-out; the picture grows in with the back-out overshoot.
const QEasingCurve &layoutCurve() {
    static const QEasingCurve curve = cubic({0.42, 0.0}, {0.58, 1.0});
    return curve;
}
const QEasingCurve &popCurve() {
    static const QEasingCurve curve = cubic({0.175, 0.885}, {0.32, 1.275});
    return curve;
}
} // namespace

void RevealAnimation::forward() {
    // Turning around keeps the file: the dismissal no longer happens.
    _onDismissed = {};
    if (_value >= 1) {
        _direction = 0;
        _timer.cancel();
        return;
    }
    start(1);
}

void RevealAnimation::reverse(std::function<void()> onDismissed) {
    _onDismissed = std::move(onDismissed);
    if (_value <= 0) {
        _direction = 0;
        _timer.cancel();
        if (auto done = std::exchange(_onDismissed, {}))
            done();
        return;
    }
    start(-1);
}

void RevealAnimation::start(int direction) {
    _direction = direction;
    _from = _value;
    _started = appClock().elapsed();
    _timer.cancel();
    tick();
}

void RevealAnimation::tick() {
    const double target = _direction > 0 ? 1.0 : 0.0;
    if (_duration.count() <= 0) {
        _value = target;
    } else {
        const double run = static_cast<double>((appClock().elapsed() - _started).count()) / static_cast<double>(_duration.count());
        _value = std::clamp(_from + _direction * run, 0.0, 1.0);
    }
    const bool ended = _value == target;
    if (!ended)
        _timer = appClock().schedule(frame, [this] { tick(); });
    _onTick();
    if (ended) {
        _direction = 0;
        if (target == 0.0)
            if (auto done = std::exchange(_onDismissed, {}))
                done();
    }
}

double RevealAnimation::interval(double value, double begin, double end, const QEasingCurve &curve) {
    const double t = std::clamp((value - begin) / (end - begin), 0.0, 1.0);
    if (t == 0.0 || t == 1.0)
        return t;
    return curve.valueForProgress(t);
}

IconEditState::IconEditState(QObject *parent) : QObject(parent), _animation([this] { Q_EMIT progressChanged(); }) {}

bool IconEditState::isPreviewUrl(const QString &text) {
    if (text.isEmpty())
        return false;
    return IconFileCache::isAcceptedUrl(QUrl(text, QUrl::StrictMode));
}

void IconEditState::setText(const QString &text) {
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
    if (_complete)
        handleInputChange();
}

void IconEditState::setDuration(int ms) {
    if (ms == duration())
        return;
    _animation.setDuration(std::chrono::milliseconds(std::max(0, ms)));
    Q_EMIT durationChanged();
}

double IconEditState::layoutFactor() const { return RevealAnimation::interval(_animation.value(), 0.0, 0.6, layoutCurve()); }
double IconEditState::previewOpacity() const { return RevealAnimation::interval(_animation.value(), 0.6, 1.0, popCurve()); }
double IconEditState::previewScale() const { return previewOpacity(); }

void IconEditState::componentComplete() {
    _complete = true;
    // The history is filtered by the icon the editor opens with, and its preview loaded, at once.
    handleInputRealChange();
}

void IconEditState::handleInputChange() {
    debouncer().call(searchTag, [self = QPointer<IconEditState>(this)] {
        if (self)
            self->handleInputRealChange();
    });
}

void IconEditState::handleInputRealChange() {
    detached(updateRecords(_text), QStringLiteral("Icon history"));
    loadPreview();
}

QCoro::Task<void> IconEditState::updateRecords(QString keyword) {
    QPointer<IconEditState> self(this);
    // The empty state shows while the query runs; a failed query leaves it shown.
    setRecords({});
    QCoro::Task<QList<IconRecord>> query = database().iconRecordsDao().query(keyword);
    const QList<IconRecord> found = co_await std::move(query);
    if (!self)
        co_return;
    QStringList urls;
    urls.reserve(found.size());
    for (const IconRecord &record : found)
        urls << record.url;
    setRecords(urls);
}

void IconEditState::loadPreview() {
    const QString url = _text;
    const quint64 generation = ++_previewGeneration;
    setPreview(std::nullopt);
    if (!isPreviewUrl(url)) {
        setFetching(false);
        return;
    }
    setFetching(true);
    detached(followPreview(url, generation), QStringLiteral("Icon preview"));
}

QCoro::Task<void> IconEditState::followPreview(QString url, quint64 generation) {
    QPointer<IconEditState> self(this);
    const bool svg = isSvg(url);
    // The cache hands over its file and, when it has none or it expired, a fresh download; a
    // failed download or an answer that is no image of the named kind gives no preview.
    // The task is made in a statement of its own: GCC 12 destroys temporaries of an expression
    // holding co_await twice (here the callback and the QPointer it holds).
    QCoro::Task<void> stream = IconFileCache::instance().fileStream(
        url,
        [self, generation, svg](const CachedIconFile &file) {
            if (!self || self->_previewGeneration != generation || !isShowableIconFile(file.path, svg))
                return;
            self->setPreview(PreviewFile{file.path, svg});
        },
        {});
    co_await std::move(stream);
    if (self && self->_previewGeneration == generation)
        self->setFetching(false);
}

void IconEditState::setPreview(std::optional<PreviewFile> file) {
    if (file) {
        _file = std::move(file);
        Q_EMIT previewChanged();
        _animation.forward();
        return;
    }
    if (!_file)
        return;
    _animation.reverse([this] {
        _file.reset();
        Q_EMIT previewChanged();
    });
}

void IconEditState::setRecords(const QStringList &records) {
    if (records == _records)
        return;
    _records = records;
    Q_EMIT recordsChanged();
}

void IconEditState::setFetching(bool fetching) {
    if (fetching == _fetching)
        return;
    _fetching = fetching;
    Q_EMIT fetchingChanged();
}
