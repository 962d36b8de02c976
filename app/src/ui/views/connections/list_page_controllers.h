#pragma once

// The controllers of the connection pages: the request history follows the finished requests
// (ListPageController); the connections page polls the core's live connections and closes them.

#include "models/runtime.h"
#include "providers/container.h"
#include "ui/kit/active_polling.h"
#include "ui/kit/list_page_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <qcoro/qcoroqmltask.h>

// The request history page: finished requests, newest last.
class TrackerInfoListController : public ListPageController {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TrackerInfoListController(QObject *parent = nullptr);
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
