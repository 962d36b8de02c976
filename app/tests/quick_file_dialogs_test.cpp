// Qt Quick's file dialog as the picker's dialogs: it opens in the folder it is given, answers
// none when cancelled, and a dialog whose implementation cannot be loaded is reported instead of
// being opened.
#include "task_test_support.h"

#include "application/quick_file_dialogs.h"
#include "common/errors.h"
#include "l10n/app_localizations.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The dialog's view Qt puts into the window: a popup whose item is in the window's overlay.
QObject *dialogBelow(QQuickItem *item) {
    for (QQuickItem *child : item->childItems()) {
        QObject *owner = child->parent();
        if (owner && owner->inherits("QQuickFileDialogImpl") && owner->property("visible").toBool())
            return owner;
        if (QObject *found = dialogBelow(child))
            return found;
    }
    return nullptr;
}
QObject *shownDialog(QQuickWindow &window) { return dialogBelow(window.contentItem()); }


} // namespace

class QuickFileDialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en")}); }

    void opensInTheGivenFolderAndAnswersNoneWhenCancelled() {
        QQmlEngine engine;
        QQuickWindow window;
        window.resize(800, 600);
        window.show();
        QuickFileDialogs dialogs(engine, &window);
        QTemporaryDir folder;
        auto picking = dialogs.openFile(folder.path());
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(window)));
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder.path()));
        QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
        QCOMPARE(runTask(std::move(picking)), std::nullopt);
    }

    void missingModuleIsReportedInsteadOfOpened() {
        QQmlEngine engine;
        QQuickWindow window;
        QuickFileDialogs dialogs(engine, &window);
        dialogs.setRequiredModules({QStringLiteral("Qt.labs.notInstalled")});
        try {
            runTask(dialogs.openFile(QDir::homePath()));
            QFAIL("the dialog should be refused");
        } catch (const MessageException &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("The file dialog cannot be opened: ")), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("Qt.labs.notInstalled")), qPrintable(error.message()));
        }
        QVERIFY(!shownDialog(window));
    }
};

QTEST_MAIN(QuickFileDialogsTest)
#include "quick_file_dialogs_test.moc"
