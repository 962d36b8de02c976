#pragma once

// The state of the icon editor of a custom proxy group: the typed address, the icon history
// filtered by it (most recently used first) and the preview of the image it names. Typing is
// debounced (600 ms, one query and one download per pause); the preview comes from the shared icon
// cache (http and https only, bounded in time and size, kept only when it is an image of the kind
// the address names: SVG only for ".svg") and opens and closes with a two-step animation on the
// application clock: the slot widens first, then the picture fades and grows in with a slight
// overshoot.

#include "common/clock.h"

#include <QEasingCurve>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// A value running between 0 (dismissed) and 1 (completed) over a duration, on the application
// clock. forward() and reverse() run from wherever it stands; a reverse run that reaches 0 without
// being turned around calls its callback.
class RevealAnimation {
public:
    static constexpr std::chrono::milliseconds frame{16};

    explicit RevealAnimation(std::function<void()> onTick) : _onTick(std::move(onTick)) {}
    double value() const { return _value; }
    std::chrono::milliseconds duration() const { return _duration; }
    void setDuration(std::chrono::milliseconds duration) { _duration = duration; }
    void forward();
    void reverse(std::function<void()> onDismissed);
    // The value through a part [begin, end] of the run with a curve (0 before, 1 after it).
    static double interval(double value, double begin, double end, const QEasingCurve &curve);

private:
    void start(int direction);
    void tick();

    std::function<void()> _onTick;
    std::function<void()> _onDismissed;
    std::chrono::milliseconds _duration{600};
    double _value = 0;
    double _from = 0;
    int _direction = 0;
    std::chrono::milliseconds _started{0};
    TimerHandle _timer;
};

class IconEditState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The field's text; every change refreshes the history and the preview after the debounce.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList records READ records NOTIFY recordsChanged)
    // The local file of the preview ("" while there is none) and whether it is drawn as SVG.
    Q_PROPERTY(QString previewPath READ previewPath NOTIFY previewChanged)
    Q_PROPERTY(bool previewSvg READ previewSvg NOTIFY previewChanged)
    // A preview download or cache read is under way.
    Q_PROPERTY(bool fetching READ fetching NOTIFY fetchingChanged)
    // The animation's length in ms (the page binds it to the theme's motion).
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(double layoutFactor READ layoutFactor NOTIFY progressChanged)
    Q_PROPERTY(double previewOpacity READ previewOpacity NOTIFY progressChanged)
    Q_PROPERTY(double previewScale READ previewScale NOTIFY progressChanged)

public:
    static inline const QString searchTag = QStringLiteral("_IconEditDialogState_search");

    explicit IconEditState(QObject *parent = nullptr);

    // Addresses a preview is fetched for: http or https with a host.
    static bool isPreviewUrl(const QString &text);
    // Drawn as SVG: the address ends with ".svg", exactly.
    static bool isSvg(const QString &text) { return text.endsWith(QLatin1String(".svg")); }

    QString text() const { return _text; }
    void setText(const QString &text);
    QStringList records() const { return _records; }
    QString previewPath() const { return _file ? _file->path : QString(); }
    bool previewSvg() const { return _file && _file->svg; }
    bool fetching() const { return _fetching; }
    int duration() const { return static_cast<int>(_animation.duration().count()); }
    void setDuration(int ms);
    double progress() const { return _animation.value(); }
    double layoutFactor() const;
    double previewOpacity() const;
    double previewScale() const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void textChanged();
    void recordsChanged();
    void previewChanged();
    void fetchingChanged();
    void durationChanged();
    void progressChanged();

private:
    struct PreviewFile {
        QString path;
        bool svg = false;
    };

    void handleInputChange();
    void handleInputRealChange();
    QCoro::Task<void> updateRecords(QString keyword);
    void loadPreview();
    QCoro::Task<void> followPreview(QString url, quint64 generation);
    void setPreview(std::optional<PreviewFile> file);
    void setRecords(const QStringList &records);
    void setFetching(bool fetching);

    QString _text;
    QStringList _records;
    std::optional<PreviewFile> _file;
    bool _fetching = false;
    bool _complete = false;
    // Bumped for every preview load; an older load's files are dropped.
    quint64 _previewGeneration = 0;
    RevealAnimation _animation;
};
