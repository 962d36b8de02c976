// Qt Quick tests of the state bridge: watcher items, singleton facades and the id-diffing list
// model, over one container shared by every test file's engine.

#include "common/clock.h"
#include "enum/enum.h"
#include "providers/bridge/cell_facade.h"
#include "providers/bridge/cell_watcher.h"
#include "providers/bridge/id_list_model.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/cells.h"

#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace state_bridge_qml {

namespace {

// Created on the first call and then shared by the engines and by Probe, so state that one test
// file leaves in a keepAlive cell is still there for the next one.
Container &testContainer() {
    static Container container;
    return container;
}

// Nothing clears these counts between tests, so a test needs a key of its own or has to compare
// against the count it started from.
QHash<QString, int> counterBuilds;
QHash<QString, int> counterDisposals;

// An auto-dispose family member per key that counts its builds and disposals.
class Counter : public Notifier<int> {
public:
    explicit Counter(const QString &key) : _key(key) {}
    int build() override {
        ++counterBuilds[_key];
        // The callback copies the key rather than capturing this, so it does not rely on the
        // notifier still being intact when it runs.
        ref().onDispose([key = _key] { ++counterDisposals[key]; });
        return 0;
    }

private:
    QString _key;
};
inline const auto counterProvider = notifierFamily<Counter, QString>("counterProvider", Lifetime::autoDispose);

} // namespace

// A record crossing into QML as a value type, its id as text.
struct TestRecord {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString name MEMBER name)
public:
    qint64 id = 0;
    QString name;
    // JavaScript numbers are doubles, exact for integers up to 2^53. As a number the id
    // 9007199254740993 would arrive as 9007199254740992; as text it stays whole.
    QString idText() const { return idToQml(id); }
    bool operator==(const TestRecord &) const = default;
};

namespace {

struct TestProfile {
    qint64 id = 9007199254740999;
    std::optional<qint64> scriptId;
    QString label = QStringLiteral("home");
    Mode mode = Mode::rule;
    OSTREL_RECORD(TestProfile, OSTREL_FIELD(id), OSTREL_FIELD(scriptId), OSTREL_FIELD(label), OSTREL_FIELD(mode))
};

struct TestSettings {
    QString name = QStringLiteral("a");
    int count = 0;
    qint64 profileId = 9007199254740993;
    TestRecord record{9007199254740995, QStringLiteral("first")};
    TestProfile profile;
    bool operator==(const TestSettings &) const = default;
};
inline const auto settingsProvider = valueCell<TestSettings>("settingsProvider", Lifetime::keepAlive, TestSettings{});

// Neighbouring ids just above 2^53: rounded to doubles they would end in 992, 994 and 996, so a
// path that lets an id through as a number gives visibly wrong ids.
const QList<TestRecord> initialRecords{{9007199254740993, QStringLiteral("first")},
                                       {9007199254740994, QStringLiteral("second")},
                                       {9007199254740995, QStringLiteral("third")}};
inline const auto recordsProvider = valueCell<QList<TestRecord>>("recordsProvider", Lifetime::keepAlive, initialRecords);

} // namespace

class CounterWatcher : public CellWatcher {
    Q_OBJECT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(int value READ value NOTIFY valueChanged)
public:
    using CellWatcher::CellWatcher;
    QString key() const { return _key; }
    // An equal key returns early and keeps the current subscription. Otherwise the key is stored
    // before argumentsChanged(), because subscribe() reads _key to pick the family member.
    void setKey(const QString &key) {
        if (key == _key)
            return;
        _key = key;
        Q_EMIT keyChanged();
        argumentsChanged();
    }
    // Gives -1 while the slot holds no value; a fresh Counter starts at 0, so the two states can
    // be told apart.
    int value() const { return _value.current() ? *_value.current() : -1; }

Q_SIGNALS:
    void keyChanged();
    void valueChanged();

protected:
    void subscribe(Container &container) override { _value.watch(container, counterProvider(_key)); }
    void unsubscribe() override { _value.reset(); }

private:
    QString _key;
    WatchSlot<int> _value{[this](const int *, const int &) { Q_EMIT valueChanged(); }};
};

// Reads go through the binding to the settings cell, while the setters write to the cell's
// notifier and emit nothing themselves. The change signals come back through the binding's fields,
// so a write made elsewhere in the container reaches QML in the same way.
class TestFacade : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString profileId READ profileId NOTIFY profileIdChanged)
    Q_PROPERTY(TestRecord record READ record NOTIFY recordChanged)
    Q_PROPERTY(QVariantMap profile READ profile NOTIFY profileChanged)
    Q_PROPERTY(QAbstractItemModel *records READ records CONSTANT)
public:
    explicit TestFacade(Container &container)
        : _container(container), _settings(container, settingsProvider),
          _records([](const TestRecord &r) { return r.id; },
                   {{"name", [](const TestRecord &r) { return QVariant(r.name); }}}, this),
          _recordsFeed(container.listen(
              recordsProvider, [this](const QList<TestRecord> *, const QList<TestRecord> &next) { _records.setItems(next); },
              true)) {
        _settings.field(this, &TestSettings::name, &TestFacade::nameChanged);
        _settings.field(this, &TestSettings::count, &TestFacade::countChanged);
        _settings.field(this, &TestSettings::profileId, &TestFacade::profileIdChanged);
        _settings.field(this, &TestSettings::record, &TestFacade::recordChanged);
        _settings.field(this, &TestSettings::profile, &TestFacade::profileChanged);
    }

    QString name() const { return _settings.value().name; }
    int count() const { return _settings.value().count; }
    QString profileId() const { return idToQml(_settings.value().profileId); }
    TestRecord record() const { return _settings.value().record; }
    QVariantMap profile() const { return recordToQml(_settings.value().profile); }
    QAbstractItemModel *records() { return &_records; }

    Q_INVOKABLE void setName(const QString &name) {
        _container.notifier(settingsProvider).update([&](TestSettings s) {
            s.name = name;
            return s;
        });
    }
    Q_INVOKABLE void setCount(int count) {
        _container.notifier(settingsProvider).update([&](TestSettings s) {
            s.count = count;
            return s;
        });
    }
    Q_INVOKABLE bool setProfileId(const QString &text) {
        // Text that is no plain integer, such as 1.5, is refused before the cell is touched, and
        // QML learns of it through the false result.
        const std::optional<qint64> id = idFromQml(text);
        if (!id)
            return false;
        _container.notifier(settingsProvider).update([&](TestSettings s) {
            s.profileId = *id;
            return s;
        });
        return true;
    }
    // An operation QML starts and awaits.
    Q_INVOKABLE QCoro::QmlTask doubleLater(int value) {
        // The lambda captures nothing and takes the value as a parameter: parameters are copied
        // into the coroutine frame, whereas the closure itself is gone before the sleep ends.
        auto work = [](int v) -> QCoro::Task<int> {
            co_await sleepFor(appClock(), std::chrono::milliseconds(1));
            co_return v * 2;
        };
        return toQmlTask(work(value), QStringLiteral("doubleLater"), this);
    }

Q_SIGNALS:
    void nameChanged();
    void countChanged();
    void profileIdChanged();
    void recordChanged();
    void profileChanged();

private:
    Container &_container;
    FacadeBinding<TestSettings> _settings;
    RecordListModel<TestRecord> _records;
    // Has to stay below _records. The subscription calls its listener at once during construction,
    // which fills the model, and members are destroyed in reverse order, so the feed stops before
    // the model goes.
    CellSubscription<QList<TestRecord>> _recordsFeed;
};

// Lets the tests look into and change the container.
class Probe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE bool exists(const QString &key) const { return testContainer().exists(counterProvider(key)); }
    Q_INVOKABLE int builds(const QString &key) const { return counterBuilds.value(key); }
    Q_INVOKABLE int disposals(const QString &key) const { return counterDisposals.value(key); }
    // notifier() builds a member that does not exist yet, so setting an unwatched key also adds to
    // its build count.
    Q_INVOKABLE void setCounter(const QString &key, int value) {
        testContainer().notifier(counterProvider(key)).setValue(value);
    }
    Q_INVOKABLE void moveRecord(int from, int to) {
        testContainer().notifier(recordsProvider).update([&](QList<TestRecord> records) {
            // The second index is the position after the move: from 0 to 2 turns first, second,
            // third into second, third, first. Both must lie within the list.
            records.move(from, to);
            return records;
        });
    }
    Q_INVOKABLE void resetRecords() { testContainer().notifier(recordsProvider).setValue(initialRecords); }
};

// Qt Quick Test calls these slots by name: applicationAvailable() before a test file is loaded, so
// the types exist when its imports are resolved, then qmlEngineAvailable() for a new engine, which
// gets the shared container.
class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        registerStateBridgeTypes();
        qmlRegisterType<CounterWatcher>("StateTest", 1, 0, "CounterWatcher");
        registerStateFacade<TestFacade>("StateTest", 1, 0, "TestFacade");
        qmlRegisterSingletonType<Probe>("StateTest", 1, 0, "Probe",
                                        [](QQmlEngine *, QJSEngine *) -> QObject * { return new Probe; });
    }
    void qmlEngineAvailable(QQmlEngine *engine) { installStateContainer(*engine, testContainer()); }
};

} // namespace state_bridge_qml

QUICK_TEST_MAIN_WITH_SETUP(state_bridge_qml, state_bridge_qml::Setup)

#include "state_bridge_main.moc"
