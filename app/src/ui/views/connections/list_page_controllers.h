#pragma once

// The controllers of the pages that list what goes through the core: the request history and the
// log page follow a bounded list of the state container (copied at most every 300 ms, only while
// the page is active), can be paused (the shown rows stay, new ones are appended below them) and
// filter by keywords and a query; the connections page polls the core's live connections and
// closes them.

#include "common/throttler.h"
#include "models/runtime.h"
#include "providers/container.h"
#include "ui/kit/active_polling.h"
#include "ui/kit/live_list.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <qcoro/qcoroqmltask.h>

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

// The request history page: finished requests, newest last.
class TrackerInfoListController : public ListPageController {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TrackerInfoListController(QObject *parent = nullptr);
};

// The log page: log lines, newest last.
class LogListController : public ListPageController {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit LogListController(QObject *parent = nullptr);

    // Saves every line through the save dialog; tells the user when saved. A failure is shown as
    // a dialog titled "Export logs"; a cancelled dialog shows nothing. Resolves to true when saved.
    Q_INVOKABLE QCoro::QmlTask exportLogs();
    QCoro::Task<bool> exportLogsTask();
};

// The connections page: the core's live connections, most traffic first.
class ConnectionListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The shown connections as rows (key, title, meta, chains, record).
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(QStringList keywords READ keywords NOTIFY keywordsChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    // The page's foreground polling; each of its polls reads the connections.
    Q_PROPERTY(ActivePolling *polling READ polling WRITE setPolling NOTIFY pollingChanged)

public:
    explicit ConnectionListController(QObject *parent = nullptr);

    QVariantList items() const { return _items; }
    int count() const { return int(_items.size()); }
    QStringList keywords() const { return _keywords; }
    QString query() const { return _query; }
    const QList<TrackerInfo> &shown() const { return _shown; }

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void updateKeywords(const QStringList &keywords);
    ActivePolling *polling() const { return _polling; }
    void setPolling(ActivePolling *polling);
    // Closes one connection or all of them in the core, then reads the list again.
    Q_INVOKABLE QCoro::QmlTask closeConnection(const QString &id);
    Q_INVOKABLE QCoro::QmlTask closeConnections();

    // The same for C++ callers (tests); container: none reads the QML engine's.
    void setContainer(Container *container) { _container = container; }
    QCoro::Task<> refresh(std::function<bool()> isCurrent = {});
    QCoro::Task<> closeOne(QString id);
    QCoro::Task<> closeAll();
    // Sorts a read list and shows it.
    void setTrackerInfos(QList<TrackerInfo> infos);

Q_SIGNALS:
    void itemsChanged();
    void keywordsChanged();
    void queryChanged();
    void pollingChanged();

private:
    Container *container() const;
    void rebuild();

    Container *_container = nullptr;
    QPointer<ActivePolling> _polling;
    QList<TrackerInfo> _infos;
    QList<TrackerInfo> _shown;
    QVariantList _items;
    QStringList _keywords;
    QString _query;
};
