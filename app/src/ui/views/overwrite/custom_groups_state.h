#pragma once

// The custom proxy groups of a profile: the group list page (CustomProxyGroupsView.qml), the
// group's editing sheet (EditProxyGroupView.qml, opened as a nested sheet whose scope holds the
// edited group in proxyGroupProvider), the member list editors (NameListEditor.qml over the
// group's proxies or providers) and the add pickers (NameAddPicker.qml). Nothing here is stored
// before the sheet's save: the editors change the scoped group; the list page stores reorders at
// once, the sheet stores saves and deletes.
//
// Names and filters come from a profile: QML shows them as plain text. A member filter that is not
// a valid regular expression is reported as invalid; it is only compiled, never matched here.

#include "models/dravo_config.h"
#include "providers/bridge/cell_watcher.h"
#include "providers/bridge/qml_values.h"
#include "providers/async_value.h"
#include "ui/kit/navigator.h"
#include "ui/views/overwrite/overwrite_stage.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace customgroups {

// Field limits of the sheet, in characters as typed.
inline constexpr int nameLimit = 64;
inline constexpr int filterLimit = 1024;
inline constexpr int excludeTypeLimit = 64;
inline constexpr int expectedStatusLimit = 128;
inline constexpr int urlLimit = 2048;
inline constexpr int digitsLimit = 10;

// A group not yet stored: id -1, no name, Selector, every other field absent.
ProxyGroup newGroupTemplate();
// The group's row height: the two body line heights plus 16.
double itemHeightOf(double bodyLargeHeight, double bodyMediumHeight);
// Empty text passes (no filter); anything else must compile as a regular expression.
bool isValidFilter(const QString &filter);
// The number field's value: absent when empty or not a number; digits only, at most 10.
std::optional<qint64> parseNumber(const QString &text);

// Why a group may not be stored: empty (zero characters; blanks pass) or taken by another group.
enum class SaveRefusal { none, emptyName, duplicateName };
// Stores the edited group of the scope into the profile's list: a new group (id -1) gets a fresh
// id first. The refusal says which message the caller shows.
QCoro::Task<SaveRefusal> saveGroup(Container &scope, qint64 profileId);

// A name list of the group: its proxies or its providers.
enum class Field { proxies, use };
QList<QString> namesOf(const ProxyGroup &group, Field field);
ProxyGroup withNames(const ProxyGroup &group, Field field, const QList<QString> &names);
bool includeAllOf(const ProxyGroup &group, Field field);
ProxyGroup withIncludeAll(const ProxyGroup &group, Field field, bool on);

// One entry a picker offers.
struct AddEntry {
    QString name;
    QString subtitle;
    friend bool operator==(const AddEntry &, const AddEntry &) = default;
};
struct AddSection {
    QString title;
    std::optional<QString> key;
    QList<AddEntry> entries;
    friend bool operator==(const AddSection &, const AddSection &) = default;
};
// What the add page of the field offers, sections without entries dropped. Proxies: the basic
// strategies, the custom groups and the configuration's proxies that the group does not hold yet
// (never the group itself); providers: the configuration's proxy providers not used yet.
QList<AddSection> addSections(Field field, const ProxyGroup &group, const CustomOverwriteDate &date,
                              const QStringList &providerNames);

} // namespace customgroups

// The watchers of one profile's custom groups: the profile id as QML gives it (a string), and,
// for those of one name list, the list (OverwriteStage.Proxies or OverwriteStage.Use).
class CustomGroupsWatcher : public CellWatcher {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    Q_PROPERTY(int field READ field WRITE setField NOTIFY fieldChanged)

public:
    explicit CustomGroupsWatcher(QObject *parent = nullptr) : CellWatcher(parent) {}

    QString profileId() const { return _profileId; }
    void setProfileId(const QString &id);
    int field() const { return int(_field == customgroups::Field::use ? OverwriteStage::Use : OverwriteStage::Proxies); }
    void setField(int field);

Q_SIGNALS:
    void profileIdChanged();
    void fieldChanged();

protected:
    qint64 id() const { return idFromQml(_profileId).value_or(0); }

    QString _profileId;
    customgroups::Field _field = customgroups::Field::proxies;
};

// The group list of a profile for CustomProxyGroupsView: the groups as maps (id as text, name,
// type by name, icon, invalid), reorder and the editing sheet.
class CustomProxyGroupsState : public CustomGroupsWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(double itemHeight READ itemHeight CONSTANT)

public:
    explicit CustomProxyGroupsState(QObject *parent = nullptr) : CustomGroupsWatcher(parent) {}

    QVariantList groups() const { return _groups; }
    static double itemHeight();

    // `to` is the group's index in the reordered list.
    Q_INVOKABLE void reorder(int from, int to);
    // Opens the editing sheet over context for the group with that id, or for a new group without
    // one; builder (a Component) makes the sheet's first page.
    Q_INVOKABLE RouteHandle *open(QQuickItem *context, const QVariant &builder, const QString &groupId = {});

Q_SIGNALS:
    void groupsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void rebuild();

    QVariantList _groups;
    Container *_container = nullptr;
    QList<ProxyGroup> _list;
    OrderedSet<qint64> _invalidIds;
    WatchSlot<CustomOverwriteDate> _date{[this](const CustomOverwriteDate *, const CustomOverwriteDate &d) {
        if (d.proxyGroups == _list && !_groups.isEmpty())
            return;
        _list = d.proxyGroups;
        rebuild();
    }};
    WatchSlot<OrderedSet<qint64>> _invalid{[this](const OrderedSet<qint64> *, const OrderedSet<qint64> &ids) {
        _invalidIds = ids;
        rebuild();
    }};
};

// The edited group of a nested sheet (scope: Scope.stateScope) for EditProxyGroupView: its fields
// as a map, typed writes, the validity of its members and filters, save and delete.
class ProxyGroupEditorState : public CustomGroupsWatcher {
    Q_OBJECT
    QML_ELEMENT
    // The group as a map (recordToQml: id as text, type by name, absent fields null).
    Q_PROPERTY(QVariantMap group READ group NOTIFY groupChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY groupChanged)
    Q_PROPERTY(bool proxiesValid READ proxiesValid NOTIFY validityChanged)
    Q_PROPERTY(bool useValid READ useValid NOTIFY validityChanged)
    Q_PROPERTY(bool filterValid READ filterValid NOTIFY groupChanged)
    Q_PROPERTY(bool excludeFilterValid READ excludeFilterValid NOTIFY groupChanged)
    Q_PROPERTY(QStringList typeNames READ typeNames CONSTANT)

public:
    explicit ProxyGroupEditorState(QObject *parent = nullptr) : CustomGroupsWatcher(parent) {}

    QVariantMap group() const { return _map; }
    bool isNew() const { return _group.id == -1; }
    bool proxiesValid() const;
    bool useValid() const;
    bool filterValid() const { return customgroups::isValidFilter(_group.filter.value_or(QString())); }
    bool excludeFilterValid() const { return customgroups::isValidFilter(_group.excludeFilter.value_or(QString())); }
    static QStringList typeNames();

    // Writes as typed, cut to the field's limit. name, filter, excludeFilter, excludeType,
    // expectedStatus, url.
    Q_INVOKABLE void setText(const QString &field, const QString &text);
    // maxFailedTimes, interval: absent when empty or not a number.
    Q_INVOKABLE void setNumber(const QString &field, const QString &text);
    // hidden, disableUDP, lazy: the negation of what is shown (absent shows as off).
    Q_INVOKABLE void flip(const QString &field);
    Q_INVOKABLE void setType(const QString &name);
    // Any text, the empty one included.
    Q_INVOKABLE void setIcon(const QString &icon);
    // Stores the group; on success closes the sheet that holds context. Refusals show their message.
    Q_INVOKABLE void save(QQuickItem *context);
    // Asks, then deletes the stored group and closes the sheet that holds context.
    Q_INVOKABLE void remove(QQuickItem *context);

Q_SIGNALS:
    void groupChanged();
    void validityChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void update(const std::function<void(ProxyGroup &)> &change);
    QCoro::Task<> saveTask(QPointer<QQuickItem> context);
    QCoro::Task<> removeTask(QPointer<QQuickItem> context);

    Container *_container = nullptr;
    ProxyGroup _group;
    QVariantMap _map;
    CustomOverwriteDate _date;
    WatchSlot<ProxyGroup> _edited{[this](const ProxyGroup *, const ProxyGroup &g) {
        _group = g;
        _map = recordToQml(g);
        Q_EMIT groupChanged();
        Q_EMIT validityChanged();
    }};
    WatchSlot<CustomOverwriteDate> _dateSlot{[this](const CustomOverwriteDate *, const CustomOverwriteDate &d) {
        _date = d;
        Q_EMIT validityChanged();
    }};
};

// One name list of the edited group for NameListEditor: the names, the include-all flag, the
// validity and subtitle of each name, reorder and the visual place of a row among staged ones.
class GroupMembersState : public CustomGroupsWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
    Q_PROPERTY(bool includeAll READ includeAll NOTIFY includeAllChanged)
    // Bumped when validity or subtitles may have changed: bindings over isValid() read it.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit GroupMembersState(QObject *parent = nullptr) : CustomGroupsWatcher(parent) {}

    QStringList names() const { return _names; }
    bool includeAll() const { return _includeAll; }
    int revision() const { return _revision; }

    // A proxy: DIRECT, REJECT, a custom group or a configuration proxy; a provider: one of the
    // configuration's. Everything is valid while the profile is loading.
    Q_INVOKABLE bool isValid(const QString &name) const;
    Q_INVOKABLE QString invalidMessage(const QString &name) const;
    // A proxy's type from the configuration; "direct" / "reject" for those; none for providers.
    Q_INVOKABLE QString subtitleOf(const QString &name) const;
    Q_INVOKABLE void reorder(int from, int to);
    Q_INVOKABLE void flipIncludeAll();
    // The row's place in the card group with the staged rows left out (Scope.ItemPosition).
    Q_INVOKABLE int positionAt(int index, const QStringList &staged) const;

Q_SIGNALS:
    void namesChanged();
    void includeAllChanged();
    void revisionChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void take(const ProxyGroup &group);
    void bump();

    Container *_container = nullptr;
    QStringList _names;
    bool _includeAll = false;
    int _revision = 0;
    CustomOverwriteDate _date;
    OrderedMap<QString, QString> _typeMap;
    WatchSlot<ProxyGroup> _edited{[this](const ProxyGroup *, const ProxyGroup &g) { take(g); }};
    WatchSlot<CustomOverwriteDate> _dateSlot{[this](const CustomOverwriteDate *, const CustomOverwriteDate &d) {
        _date = d;
        bump();
    }};
    WatchSlot<AsyncValue<DravoConfig>> _config{[this](const AsyncValue<DravoConfig> *, const AsyncValue<DravoConfig> &c) {
        const DravoConfig *config = c.valueOrNull();
        _typeMap = config ? config->proxyTypeMap : OrderedMap<QString, QString>{};
        bump();
    }};
};

// The rows of an add picker: per section a header row, then its entries. A committed name drops
// out as its row is removed (the list keeps its place); a staged one stays, marked staged, until
// its commit. Each entry knows its section's scene (the stage's scene key; undefined for none) and
// its place in the section's card among the unstaged rows.
class NameAddPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by NameAddPickerState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, NameRole, SubtitleRole, SceneRole, PositionRole, StagedRole, TitleRole };
    enum Kind { Header, Entry };
    Q_ENUM(Kind)

    explicit NameAddPickerModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    void setSections(const QList<customgroups::AddSection> &sections);
    // The staged names per scene key ("" for the section without one).
    void setStaged(const QHash<QString, QStringList> &staged);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        int section = 0;
        int entry = -1; // -1: the header
        QString name;
        bool operator==(const Row &) const = default;
    };
    static QList<Row> rowsOf(const QList<customgroups::AddSection> &sections);
    QStringList stagedOf(int section) const;

    QList<customgroups::AddSection> _sections;
    QList<Row> _rows;
    QHash<QString, QStringList> _staged;
};

// The add picker of one field of the edited group: its sections as a model, and the stage they
// commit through (its scenes are the section keys).
class NameAddPickerState : public CustomGroupsWatcher {
    Q_OBJECT
    QML_ELEMENT
    // The picker's stage (kind Addition); its staged sets mark the rows.
    Q_PROPERTY(OverwriteStage *stage READ stage WRITE setStage NOTIFY stageChanged)
    Q_PROPERTY(NameAddPickerModel *model READ model CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    // The scene keys of the field's sections, in order (undefined for the one without a key).
    Q_PROPERTY(QVariantList sectionKeys READ sectionKeys NOTIFY fieldChanged)

public:
    explicit NameAddPickerState(QObject *parent = nullptr);

    OverwriteStage *stage() const { return _stage; }
    void setStage(OverwriteStage *stage);
    NameAddPickerModel *model() const { return _model; }
    bool empty() const { return _empty; }
    QVariantList sectionKeys() const;

Q_SIGNALS:
    void stageChanged();
    void emptyChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void rebuild();
    void refreshStaged();

    QPointer<OverwriteStage> _stage;
    NameAddPickerModel *_model;
    bool _empty = true;
    ProxyGroup _group;
    CustomOverwriteDate _date;
    QStringList _providers;
    WatchSlot<ProxyGroup> _edited{[this](const ProxyGroup *, const ProxyGroup &g) {
        _group = g;
        rebuild();
    }};
    WatchSlot<CustomOverwriteDate> _dateSlot{[this](const CustomOverwriteDate *, const CustomOverwriteDate &d) {
        _date = d;
        rebuild();
    }};
    WatchSlot<AsyncValue<DravoConfig>> _config{[this](const AsyncValue<DravoConfig> *, const AsyncValue<DravoConfig> &c) {
        const DravoConfig *config = c.valueOrNull();
        _providers = config ? QStringList(config->proxyProviders) : QStringList{};
        rebuild();
    }};
};
