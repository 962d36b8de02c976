#pragma once

// The resources page's state: the four geo databases in display order with their file's size and
// age (read when shown and again after each finished update, never polled), download address and
// updating mark, and the two automatic-update settings of the configuration patch.

#include "enum/enum.h"
#include "models/patch_dravo_config.h"
#include "models/runtime.h"
#include "providers/container.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <array>
#include <optional>

class GeoResourcesModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY settingsChanged)
    Q_PROPERTY(int interval READ interval NOTIFY settingsChanged)
    // "1 hour", "<n> hours".
    Q_PROPERTY(QString intervalText READ intervalText NOTIFY settingsChanged)

public:
    enum Roles { NameRole = Qt::UserRole + 1, HasInfoRole, SizeTextRole, AgeTextRole, UrlRole, DefaultUrlRole, UpdatingRole };
    static constexpr std::array<GeoResource, 4> order{GeoResource::MMDB, GeoResource::ASN, GeoResource::GEOIP,
                                                      GeoResource::GEOSITE};
    // The file of the resource in the home directory.
    static QString fileName(GeoResource resource);

    explicit GeoResourcesModel(QObject *parent = nullptr);
    // For tests without QML.
    explicit GeoResourcesModel(Container &container, QObject *parent = nullptr);
    ~GeoResourcesModel() override;

    void classBegin() override {}
    void componentComplete() override;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(order.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool autoUpdate() const { return _patch.geoAutoUpdate; }
    int interval() const { return _patch.geoUpdateInterval; }
    QString intervalText() const;

    Q_INVOKABLE void setAutoUpdate(bool on);
    // The interval field's validation text ("" when valid): empty, not a number, below 1.
    Q_INVOKABLE static QString intervalError(const QString &text);
    // Stores the interval when the text is valid; false otherwise.
    Q_INVOKABLE bool setIntervalText(const QString &text);
    // The address field's validation text (empty, not an http(s) address) or "".
    Q_INVOKABLE static QString urlError(const QString &text);
    // Stores a new address of the row's resource; "" when stored or unchanged, else the error's text.
    Q_INVOKABLE QString setUrl(int row, const QString &url);
    // Downloads a fresh copy through the core; a failure shows as an error message.
    Q_INVOKABLE void sync(int row);
    // Reads the row's file information again.
    Q_INVOKABLE void refresh(int row);

Q_SIGNALS:
    void settingsChanged();

private:
    void attach(Container &container);
    void readInfo(int row);

    Container *_container = nullptr;
    PatchDravoConfig _patch;
    std::array<std::optional<FileInfo>, 4> _info;
    std::array<bool, 4> _updating{};
    CellSubscription<PatchDravoConfig> _patchFeed;
    std::array<CellSubscription<bool>, 4> _updatingFeeds;
};
