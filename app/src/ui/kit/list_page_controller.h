#pragma once

// The controller of a page that follows a bounded list of the state container (the request
// history, the log page): the rows are copied at most every 300 ms, only while the page is active;
// following can be paused (the shown rows stay, new ones are appended below them); the rows filter
// by keywords and a query. FollowedList.qml shows one.

#include "common/base_enums.h"
#include "common/fixed_list.h"
#include "common/throttler.h"
#include "providers/container.h"
#include "ui/kit/live_list.h"

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <functional>
#include <memory>

// What a list page controller needs of its rows, whatever their type.
class ListPageSource {
public:
    virtual ~ListPageSource() = default;
    virtual CountedListModel *model() = 0;
    virtual void listen(Container &container, std::function<void()> changed) = 0;
    virtual void close() = 0;
    virtual void set(Container &container) = 0;
    virtual void pause() = 0;
    virtual void resume(Container &container) = 0;
    virtual void setFilter(const QStringList &keywords, const QString &query) = 0;
    virtual int entryCount() const = 0;
    // The position label of a shown row.
    virtual QString labelOf(int row) const = 0;
};

class ListPageController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // The shown rows, oldest first.
    Q_PROPERTY(QAbstractItemModel *model READ model CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList keywords READ keywords NOTIFY keywordsChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd NOTIFY autoScrollToEndChanged)
    // The page is shown and the application in the foreground: only then copies are made; turning
    // active catches up at once.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    ~ListPageController() override;

    QAbstractItemModel *model() const { return _source->model(); }
    int count() const { return _source->model()->count(); }
    QStringList keywords() const { return _keywords; }
    QString query() const { return _query; }
    bool autoScrollToEnd() const { return _autoScrollToEnd; }
    bool active() const { return _active; }
    void setActive(bool active);
    // Entries kept (shown or filtered out).
    int entryCount() const { return _source->entryCount(); }

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void updateKeywords(const QStringList &keywords);
    // Stops following the end: the shown rows stay, new ones are appended below them.
    Q_INVOKABLE void setAutoScrollToEnd();
    // Follows again from the current list.
    Q_INVOKABLE void resumeAutoScrollToEnd();
    // The label of the row at a scroll position: progress 0 is the first row, 1 the last.
    Q_INVOKABLE QString labelAt(double progress) const;

    // Shows the container's list and follows its changes (QML attaches on completion).
    void attach(Container &container);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void countChanged();
    void keywordsChanged();
    void queryChanged();
    void autoScrollToEndChanged();
    void activeChanged();

protected:
    ListPageController(std::unique_ptr<ListPageSource> source, FunctionTag tag, QObject *parent);
    Container *container() const { return _container; }

private:
    void sourceChanged();
    void catchUp();

    std::unique_ptr<ListPageSource> _source;
    FunctionTag _tag;
    // The page's own window: a page opened again at once does not wait for the old one's.
    Throttler<FunctionTag> _throttle;
    Container *_container = nullptr;
    QStringList _keywords;
    QString _query;
    bool _autoScrollToEnd = true;
    bool _active = true;
    bool _stale = false;
};

// The source over one list cell (a FixedList<T> of the container, handle H): its rows as roles,
// at most pausedLimit entries kept while paused, a filter and the label of a row.
template <typename T, typename H>
class ListPageSourceOf : public ListPageSource {
public:
    using Roles = std::vector<typename StampedListModel<T>::Role>;
    using Matches = std::function<bool(const T &, const QList<QString> &, const QString &)>;
    using Label = std::function<QString(const T &)>;

    ListPageSourceOf(const H &handle, int pausedLimit, Roles roles, Matches matches, Label label)
        : _handle(handle), _list(pausedLimit), _model(std::move(roles)), _matches(std::move(matches)),
          _label(std::move(label)) {}

    CountedListModel *model() override { return &_model; }
    void listen(Container &container, std::function<void()> changed) override {
        _subscription = container.listen(_handle, [changed = std::move(changed)](const auto *, const auto &) { changed(); });
    }
    void close() override { _subscription.close(); }
    void set(Container &container) override {
        _list.set(container.read(_handle));
        _model.apply(_list.shown(), false);
    }
    void pause() override { _list.pause(); }
    void resume(Container &container) override {
        _list.resume(container.read(_handle));
        _model.apply(_list.shown(), false);
    }
    void setFilter(const QStringList &keywords, const QString &query) override {
        if (keywords.isEmpty() && query.isEmpty()) {
            _list.setFilter({});
        } else {
            const QString lower = query.toLower();
            _list.setFilter([this, keywords = QList<QString>(keywords), lower](const T &value) {
                return _matches(value, keywords, lower);
            });
        }
        _model.apply(_list.shown(), true);
    }
    int entryCount() const override { return int(_list.entries().size()); }
    QString labelOf(int row) const override {
        const auto &rows = _model.rows();
        return row >= 0 && row < rows.size() ? _label(rows[row].value) : QString();
    }

private:
    H _handle;
    LiveList<T> _list;
    StampedListModel<T> _model;
    Matches _matches;
    Label _label;
    CellSubscription<FixedList<T>> _subscription;
};
