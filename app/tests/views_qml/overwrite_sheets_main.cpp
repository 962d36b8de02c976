// Qt Quick tests of the override editors' sheets: the nested editing sheet over a state container
// (its edited proxy group lives in the sheet's own scope) with the application's dialogs, and the
// selection sheet. Motion is off; the English catalogue.

#include "app_test_env.h"
#include "common/async.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/global_state.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/views/overwrite/overwrite_sheets.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/scope.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <qcoro/qcorosignal.h>
#include <QtQuickTest>

void registerAppLocalizationsForQml();

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_overwrite_sheets {

namespace {

Container &testContainer() {
    static Container container;
    return container;
}

} // namespace

// Opens the nested sheet on a proxy group as an owner does, records its saves and reaches into
// the sheet's scope as its pages would.
class SheetProbe : public QObject {
    Q_OBJECT
    // What the save handler answers.
    Q_PROPERTY(bool saveAnswer MEMBER _saveAnswer NOTIFY changed)
    Q_PROPERTY(int saves MEMBER _saves NOTIFY changed)
    Q_PROPERTY(QString savedName MEMBER _savedName NOTIFY changed)
    Q_PROPERTY(QStringList savedProxies MEMBER _savedProxies NOTIFY changed)

public:
    Q_INVOKABLE RouteHandle *openGroup(QQuickItem *context, const QVariant &builder, const QString &name,
                                       const QStringList &proxies = {}) {
        ProxyGroup group;
        group.name = name;
        group.proxies = proxies;
        return showOverwriteNestedSheet(context, proxyGroupProvider, builder, {proxyGroupProvider.seed(group)}, 7,
                                        [this](QQuickItem *, Container &scope) { return save(scope.read(proxyGroupProvider)); });
    }
    Q_INVOKABLE QString groupName(QObject *scope) const { return container(scope).read(proxyGroupProvider).name; }
    Q_INVOKABLE void setGroupName(QObject *scope, const QString &name) {
        Container &c = container(scope);
        ProxyGroup group = c.read(proxyGroupProvider);
        group.name = name;
        c.notifier(proxyGroupProvider).setValue(group);
    }
    // Saves from a page as the editors' Save does (once per sheet), held until releaseSave(); once
    // stored it closes the sheet through the page, if the page is still there.
    Q_INVOKABLE void saveOnPage(QQuickItem *page) { detached(saveOn(QPointer<QQuickItem>(page)), QStringLiteral("saving on a page")); }
    Q_INVOKABLE void releaseSave() { Q_EMIT saveReleased(); }
    Q_INVOKABLE void reset() {
        _saveAnswer = true;
        _saves = 0;
        _savedName.clear();
        _savedProxies.clear();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();
    void saveReleased();

private:
    static Container &container(QObject *scope) { return qobject_cast<StateScope *>(scope)->container(); }
    QCoro::Task<> saveOn(QPointer<QQuickItem> page) {
        QPointer<OverwriteNestedSheetState> sheet(OverwriteNestedSheetState::ofScope(Scope::of(page)->stateScope()));
        if (!sheet || !sheet->beginSave())
            co_return;
        co_await qCoro(this, &SheetProbe::saveReleased);
        ++_saves;
        Q_EMIT changed();
        if (sheet)
            sheet->endSave(true);
        if (page)
            Navigator::instance().safeNestedPop(page);
    }
    QCoro::Task<bool> save(ProxyGroup group) {
        ++_saves;
        _savedName = group.name;
        _savedProxies = group.proxies.value_or(QStringList{});
        Q_EMIT changed();
        co_return _saveAnswer;
    }

    bool _saveAnswer = true;
    int _saves = 0;
    QString _savedName;
    QStringList _savedProxies;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        globalState().setDialogs(&DialogService::instance());
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, testContainer());
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<SheetProbe>("OverwriteSheetsTest", 1, 0, "SheetProbe",
                                                 [](QQmlEngine *, QJSEngine *) -> QObject * { return new SheetProbe; });
    }
};

} // namespace views_overwrite_sheets

QUICK_TEST_MAIN_WITH_SETUP(views_overwrite_sheets, views_overwrite_sheets::Setup)
#include "overwrite_sheets_main.moc"
