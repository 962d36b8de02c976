/*
 * Checks the texts of the four built-in tables (en, ja, ru, zh_CN) against fixtures and pinned
 * strings, and how a requested locale picks a table or falls back to English. The current locale
 * is process-wide: AppLocalizations::load switches what the shared instance,
 * MessageCatalogue::lookup and QML bindings return, so a test that reads current texts first loads
 * its locale. Qt Test runs the slots in declaration order, which the first slot needs because it
 * expects a process with no table loaded. Tests that only inspect MessageLookup::builtIn tables
 * bypass that state.
 */
#include "l10n/app_localization_delegate.h"
#include "l10n/app_localizations.h"
#include "l10n/message_catalogue.h"
#include "l10n/message_lookup.h"

#include "common/errors.h"

#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

namespace {

QString fixture(const QString &name) {
    return QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/l10n/") + name;
}

// Splitting text that ends in a newline leaves an empty last element, so one is dropped: "a\nb\n"
// gives two lines and an empty file gives none. Blank lines elsewhere stay and would count as
// entries.
QStringList readLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

Locale localeOf(const QString &language, std::optional<QString> script = std::nullopt, std::optional<QString> country = std::nullopt) {
    return Locale{language, std::move(script), std::move(country)};
}

// The catalogue's table names and the locales that load them.
const QList<std::pair<QString, Locale>> kTables{
    {QStringLiteral("en"), Locale{QStringLiteral("en"), std::nullopt, std::nullopt}},
    {QStringLiteral("ja"), Locale{QStringLiteral("ja"), std::nullopt, std::nullopt}},
    {QStringLiteral("ru"), Locale{QStringLiteral("ru"), std::nullopt, std::nullopt}},
    {QStringLiteral("zh_CN"), Locale{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}},
};

Locale localeOfTable(const QString &table) {
    for (const auto &[name, locale] : kTables) {
        if (name == table)
            return locale;
    }
    qFatal("no table %s", qPrintable(table));
}

} // namespace

class AppLocalizationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs first: nothing has been loaded in this process yet.
    void beforeAnyLoad() {
        QVERIFY(!MessageCatalogue::isSetUp());
        // The order matters: currentAppLocalizations() has to throw while nothing is loaded,
        // whereas instance() can be used without any load and answers in English.
        QVERIFY_THROWS_EXCEPTION(AppException, currentAppLocalizations());
        AppLocalizations &l10n = AppLocalizations::instance();
        QCOMPARE(l10n.proxies(), QStringLiteral("Proxies"));
        QCOMPARE(l10n.daysAgo(1), QStringLiteral("1 day ago"));
        QCOMPARE(MessageCatalogue::currentLocaleName(), QStringLiteral("en_US"));
    }

    void keyListsEqualTheCatalogueKeys() {
        // The lists are compared element by element, so the fixture and all four tables must hold
        // the same keys in the same order. A new key therefore touches keys.txt, the count and
        // every table.
        const QStringList keys = readLines(fixture(QStringLiteral("keys.txt")));
        QCOMPARE(keys.size(), 671);
        for (const auto &[name, locale] : kTables) {
            const MessageLookup *table = MessageLookup::builtIn(name);
            QVERIFY(table);
            QCOMPARE(table->localeName(), name);
            QCOMPARE(table->keys(), keys);
            for (const QString &key : keys)
                QVERIFY2(table->find(key), qPrintable(name + QLatin1Char(' ') + key));
        }
        QCOMPARE(MessageLookup::builtIn(QStringLiteral("fr")), nullptr);
    }

    // A key is an argument message in every table or in none: 45 of them.
    void argumentKeysAgreeAcrossTables() {
        // English serves as the reference, and the loop below compares each table with its list in
        // both directions. A key that takes arguments in Russian but is plain text in English
        // fails just like the reverse.
        const MessageLookup *en = MessageLookup::builtIn(QStringLiteral("en"));
        QStringList argumentKeys;
        for (const QString &key : en->keys()) {
            if (en->find(key)->kind() != l10n::MessageKind::text)
                argumentKeys << key;
        }
        QCOMPARE(argumentKeys.size(), 45);
        for (const auto &[name, locale] : kTables) {
            const MessageLookup *table = MessageLookup::builtIn(name);
            for (const QString &key : en->keys()) {
                const bool isArgument = table->find(key)->kind() != l10n::MessageKind::text;
                QVERIFY2(isArgument == argumentKeys.contains(key), qPrintable(name + QLatin1Char(' ') + key));
            }
        }
    }

    void englishMembersEqualTheirTableTexts() {
        AppLocalizations &l10n = AppLocalizations::load(localeOf("en"));
        const MessageLookup *en = MessageLookup::builtIn(QStringLiteral("en"));
        QSet<QString> fixtureKeys;
        for (const QString &line : readLines(fixture(QStringLiteral("en_members.tsv")))) {
            const QString key = line.section(QLatin1Char('\t'), 0, 0);
            // Without an end index, section() returns everything after the first tab, so a text
            // with tabs of its own stays whole: "k\ta\tb" gives the text "a\tb".
            const QString text = line.section(QLatin1Char('\t'), 1);
            fixtureKeys << key;
            const int index = l10n.metaObject()->indexOfProperty(key.toLatin1().constData());
            QVERIFY2(index >= 0, qPrintable(key));
            QCOMPARE(l10n.metaObject()->property(index).read(&l10n).toString(), text);
            QCOMPARE(en->find(key)->text(), text);
            // The same text has to come from three places: the property, the en table and the
            // default that the catalogue returns for the key's index. The last catches an index
            // that is shifted against the key list.
            QCOMPARE(MessageCatalogue::englishDefault(MessageLookup::keyIndex(key)), text);
        }
        QCOMPARE(fixtureKeys.size(), 357);
        // No text member beyond the keys code uses.
        QSet<QString> properties;
        const QMetaObject *meta = l10n.metaObject();
        // Starting at propertyOffset() skips what QObject declares, such as objectName, which is
        // no text.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            properties << QString::fromLatin1(meta->property(i).name());
        properties.remove(QStringLiteral("localeName"));
        QCOMPARE(properties, fixtureKeys);
        // delete is a reserved word in C++, so the accessor has an underscore while the property
        // and QML use the plain key.
        QCOMPARE(l10n.delete_(), QStringLiteral("Delete"));
        QCOMPARE(l10n.hours(), QStringLiteral("hours"));
    }

    void argumentMessages_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *table, const char *key, QVariantList args, const QString &expected) {
            QTest::addRow("%s %s %s", table, key, qPrintable(args.isEmpty() ? QString() : args.first().toString()))
                << QString::fromLatin1(table) << QString::fromLatin1(key) << args << expected;
        };
        // English
        row("en", "daysAgo", {1}, "1 day ago");
        row("en", "daysAgo", {0}, "0 days ago");
        row("en", "daysAgo", {21}, "21 days ago");
        row("en", "minutesAgo", {1}, "1 minute ago");
        row("en", "minutesAgo", {0}, "0 minutes ago");
        row("en", "minutesAgo", {2}, "2 minutes ago");
        row("en", "whmcsServiceCount", {1}, "1 plan");
        row("en", "whmcsServiceCount", {3}, "3 plans");
        row("en", "maxLengthTip", {"Name", 512}, "Name must be at most 512 characters");
        // An argument that looks like a placeholder has to come through untouched. Replacing
        // placeholders one after the other could put the 5 into the inserted "{1}" and give "5
        // must be at most 5 characters".
        row("en", "maxLengthTip", {"{1}", 5}, "{1} must be at most 5 characters");
        row("en", "nullTip", {"Logs"}, "No Logs yet");
        row("en", "selectedCountTitle", {1}, "1 selected");
        row("en", "coreBlockedByPolicyTip", {1260},
            "Windows refused to run OstrelCore.exe (error 1260). An app control policy such as Smart App Control or "
            "AppLocker blocks unsigned programs; allow Ostrel in that policy or turn it off, then try again.");
        row("en", "locationPermissionGuide", {"Kyv Access"},
            "1. Open System Settings > Privacy & Security\n2. Choose Location Services\n"
            "3. Find and check Kyv Access in the list\n\n"
            "When you are done, return to the app to continue. Thank you for your cooperation.");
        // Russian plural forms
        const QList<std::pair<QVariant, QString>> days{
            {1, "1 день назад"},     {21, "21 день назад"},    {101, "101 день назад"}, {2, "2 дня назад"},
            {4, "4 дня назад"},      {22, "22 дня назад"},     {0, "0 дней назад"},     {5, "5 дней назад"},
            {11, "11 дней назад"},   {12, "12 дней назад"},    {14, "14 дней назад"},   {111, "111 дней назад"},
            {1.5, "1.5 дня назад"},  {2.0, "2 дня назад"}};
        // Russian chooses by the last digits. 1, 21 and 101 take "день", while 11 and 111 end in
        // 11 and take "дней"; 2, 4 and 22 take "дня", but 12 and 14 do not; 0 and 5 take "дней". A
        // fraction such as 1.5 belongs to a category of its own whose word is also "дня", and 2.0
        // counts as the whole number 2 and prints without a decimal part.
        for (const auto &[n, text] : days)
            row("ru", "daysAgo", {n}, text);
        row("ru", "rulesCount", {21}, "21 правило");
        row("ru", "rulesCount", {3}, "3 правила");
        row("ru", "rulesCount", {11}, "11 правил");
        row("ru", "yearsAgo", {5}, "5 лет назад");
        row("ru", "whmcsServiceCount", {1}, "1 тариф");
        row("ru", "whmcsDaysLeft", {1}, "Осталось 1 дн.");
        row("ru", "whmcsDaysLeft", {2}, "Осталось 2 дн.");
        row("ru", "whmcsDaysLeft", {5}, "Осталось 5 дн.");
        row("ru", "proxiesCount", {1}, "1 прокси");
        row("ru", "proxiesCount", {5}, "5 прокси");
        row("ru", "details", {"Прокси"}, "Сведения: Прокси");
        row("ru", "selectedCountTitle", {3}, "Выбрано: 3");
        row("ru", "maxLengthTip", {"Имя", 512}, "«Имя» — не более 512 символов");
        // Japanese and Chinese have one form
        row("ja", "daysAgo", {1}, "1 日前");
        row("ja", "daysAgo", {5}, "5 日前");
        row("ja", "yearsAgo", {1}, "1 年前");
        row("ja", "proxiesCount", {3}, "プロキシ 3 件");
        row("ja", "rulesCount", {1}, "ルール 1 件");
        row("ja", "maxLengthTip", {"名前", 512}, "名前は最大512文字です");
        row("zh_CN", "daysAgo", {1}, "1 天前");
        row("zh_CN", "daysAgo", {5}, "5 天前");
        row("zh_CN", "yearsAgo", {1}, "1 年前");
        row("zh_CN", "selectedCountTitle", {3}, "已选择 3 项");
        row("zh_CN", "maxLengthTip", {"名称", 512}, "名称最多512个字符");
        row("zh_CN", "nullTip", {"日志"}, "暂无日志");
    }
    void argumentMessages() {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        AppLocalizations::load(localeOfTable(table));
        QCOMPARE(MessageCatalogue::lookup(key, args), expected);
    }

    // The typed members reach the same texts.
    void argumentMembers() {
        AppLocalizations &l10n = AppLocalizations::load(localeOf("ru"));
        QCOMPARE(l10n.minutesAgo(22), QStringLiteral("22 минуты назад"));
        QCOMPARE(l10n.hoursCount(1), QStringLiteral("1 час"));
        QCOMPARE(l10n.maxLengthTip(QStringLiteral("URL"), 10), QStringLiteral("«URL» — не более 10 символов"));
        // The reference taken from the Russian load keeps working: load() switches the one shared
        // instance, so l10n answers in English from here on.
        AppLocalizations::load(localeOf("en"));
        QCOMPARE(l10n.emptyTip(QStringLiteral("Name")), QStringLiteral("Name cannot be empty"));
        QCOMPARE(l10n.crashDetectedTip(QStringLiteral("Home")),
                 QStringLiteral("The app failed to finish launching twice in a row. To break the loop, the profile Home "
                                "has been deselected and automatic setup was skipped. You can select it again at any time."));
    }

    void translationsAreCompleteAndTranslated() {
        const MessageLookup *en = MessageLookup::builtIn(QStringLiteral("en"));
        // Lists exactly the keys whose text may equal the English one. The sets are compared for
        // equality, so a forgotten translation fails, and so does an entry left here after its key
        // got a translation. zh_CN lacks tun because that table says "虚拟网卡".
        const QMap<QString, QSet<QString>> keptInEnglish{
            {"ja", {"actionTun", "ipcidr", "matchTarget", "tun", "url", "userAgent", "whmcsUuid"}},
            {"ru", {"actionTun", "ipcidr", "matchTarget", "tun", "url", "userAgent", "whmcsUuid", "fallback"}},
            {"zh_CN", {"fallback", "matchTarget", "url", "whmcsUuid"}},
        };
        for (auto it = keptInEnglish.begin(); it != keptInEnglish.end(); ++it) {
            const MessageLookup *table = MessageLookup::builtIn(it.key());
            QSet<QString> same;
            for (const QString &key : en->keys()) {
                const Message *message = table->find(key);
                const Message *english = en->find(key);
                QVERIFY2(!message->text().trimmed().isEmpty(), qPrintable(it.key() + QLatin1Char(' ') + key));
                for (auto category : {PluralCategory::zero, PluralCategory::one, PluralCategory::two,
                                      PluralCategory::few, PluralCategory::many}) {
                    // A message need not define every plural category, so a missing form is
                    // skipped, but one that exists must not be blank.
                    if (auto form = message->form(category))
                        QVERIFY2(!form->trimmed().isEmpty(), qPrintable(it.key() + QLatin1Char(' ') + key));
                }
                if (message->text() == english->text())
                    same << key;
            }
            QCOMPARE(same, it.value());
        }
    }

    void pinnedRows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("texts"); // en, ja, ru, zh_CN
        // Spaces at the edges belong to the text: "Connectivity: " ends in one and " entries"
        // begins with one, while the Japanese and Chinese colon is full-width and has none after
        // it.
        QTest::newRow("connectivity") << "connectivity" << QStringList{"Connectivity: ", "接続状態：", "Подключение: ", "连通性："};
        QTest::newRow("entries") << "entries" << QStringList{" entries", " 件", " записей", "个条目"};
        QTest::newRow("tun") << "tun" << QStringList{"TUN", "TUN", "TUN", "虚拟网卡"};
        QTest::newRow("actionTun") << "actionTun" << QStringList{"TUN", "TUN", "TUN", "虚拟网卡"};
        QTest::newRow("en") << "en" << QStringList{"English", "英語", "Английский", "英语"};
        QTest::newRow("ja") << "ja" << QStringList{"Japanese", "日本語", "Японский", "日语"};
        QTest::newRow("ru") << "ru" << QStringList{"Russian", "ロシア語", "Русский", "俄语"};
        QTest::newRow("zhCN") << "zhCN" << QStringList{"Simplified Chinese", "簡体字中国語", "Упрощённый китайский", "中文简体"};
    }
    void pinnedRows() {
        QFETCH(QString, key);
        QFETCH(QStringList, texts);
        // The index pairs texts[i] with kTables[i], so the columns of the data rows must follow
        // the order of kTables.
        for (int i = 0; i < kTables.size(); ++i)
            QCOMPARE(MessageLookup::builtIn(kTables[i].first)->find(key)->text(), texts[i]);
    }

    void loadSelectsTableOrEnglish_data() {
        QTest::addColumn<QString>("tag"); // getLocaleForString form
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proxies");
        QTest::newRow("en_US") << "en_US" << "en_US" << "Proxies";
        QTest::newRow("ja_JP") << "ja_JP" << "ja_JP" << "プロキシ";
        QTest::newRow("ru") << "ru" << "ru" << "Прокси";
        // The script is passed over when language and country lead to a table, so zh_Hans_CN gets
        // the zh_CN texts. zh_TW has no table of its own and gets English, not the simplified
        // texts.
        QTest::newRow("zh_Hans_CN") << "zh_Hans_CN" << "zh_Hans_CN" << "代理";
        QTest::newRow("zh_TW") << "zh_TW" << "zh_TW" << "Proxies";
        QTest::newRow("fr_FR") << "fr_FR" << "fr_FR" << "Proxies";
        QTest::newRow("zh_") << "zh_" << "zh" << "Proxies";
        QTest::newRow("malformed") << "-_-" << "-_-" << "Proxies";
    }
    void loadSelectsTableOrEnglish() {
        QFETCH(QString, tag);
        QFETCH(QString, name);
        QFETCH(QString, proxies);
        AppLocalizations::load(localeOf("ja")); // a table is current before each switch
        // Created after the Japanese load so that only the next one is counted. The signal is
        // expected even in the ja_JP row, where the texts stay Japanese.
        QSignalSpy changed(&AppLocalizations::instance(), &AppLocalizations::languageChanged);
        AppLocalizations &l10n = AppLocalizations::load(*getLocaleForString(tag));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(&l10n, &currentAppLocalizations());
        // localeName() reports the locale that was asked for, even when the texts are the English
        // fallback: fr_FR keeps its name and shows "Proxies".
        QCOMPARE(l10n.localeName(), name);
        QCOMPARE(l10n.proxies(), proxies);
    }

    void loadWithScriptAndNoCountryMatchesNoTable() {
        AppLocalizations &l10n = AppLocalizations::load(localeOf("zh", QStringLiteral("Hans")));
        QCOMPARE(l10n.localeName(), QStringLiteral("zh_Hans"));
        QCOMPARE(l10n.proxies(), QStringLiteral("Proxies"));
        QCOMPARE(l10n.daysAgo(3), QStringLiteral("3 days ago"));
        // The result tells whether a table was found. en-gb succeeds despite the dash, the
        // lower-case country and the lack of a table for that region.
        QVERIFY(!MessageCatalogue::initializeMessages(QStringLiteral("zh_Hans")));
        QVERIFY(MessageCatalogue::initializeMessages(QStringLiteral("en-gb")));
    }

    void startupLoadTakesTheSettingOrTheSystem() {
        QCOMPARE(loadStartupLocale(QStringLiteral("ru")).localeName(), QStringLiteral("ru"));
        QCOMPARE(loadStartupLocale(QStringLiteral("zh_CN")).proxies(), QStringLiteral("代理"));
        const QString system = canonicalizeLocaleName(localeNameOf(AppLocalizationDelegate::systemLocale()));
        QCOMPARE(loadStartupLocale(std::nullopt).localeName(), system);
        // Four parts are more than language, script and country can hold, so the setting cannot be
        // parsed and counts as absent.
        QCOMPARE(loadStartupLocale(QStringLiteral("a_b_c_d")).localeName(), system);
    }

    void qmlSingletonFollowsTheLocale() {
        // Registration has to precede the component, because the import of Ostrel.L10n is resolved
        // when the source is compiled.
        registerAppLocalizationsForQml();
        AppLocalizations::load(localeOf("en"));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Ostrel.L10n 1.0
            QtObject {
                property string title: AppLocalizations.proxies
                property string remove: AppLocalizations.delete
                function ago(n) { return AppLocalizations.daysAgo(n) }
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Proxies"));
        QCOMPARE(object->property("remove").toString(), QStringLiteral("Delete"));
        // title is a binding, so it must change on the existing object without reloading the
        // component; a change signal of the shared instance drives that.
        AppLocalizations::load(localeOf("ru"));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Прокси"));
        QVariant ago;
        // An untyped QML function takes and returns QVariant, so both argument macros must name
        // that type for the call to be found.
        QVERIFY(QMetaObject::invokeMethod(object.get(), "ago", Q_RETURN_ARG(QVariant, ago), Q_ARG(QVariant, 22)));
        QCOMPARE(ago.toString(), QStringLiteral("22 дня назад"));

        QCOMPARE(AppLocalizations::maybeOf(object.get()), &AppLocalizations::instance());
        QObject outside;
        QCOMPARE(AppLocalizations::maybeOf(&outside), nullptr);
        QVERIFY_THROWS_EXCEPTION(AppException, AppLocalizations::of(&outside));
    }

    void delegateLoadsQtTranslationsAndReportsChanges() {
        AppLocalizationDelegate &delegate = AppLocalizationDelegate::instance();
        QSignalSpy loaded(&delegate, &AppLocalizationDelegate::localeLoaded);
        // The first argument is the stored setting and the second the system's preferred locales.
        // ja-JP is resolved to the table locale ja before loading, and for that reason the later
        // update with plain ja changes nothing.
        delegate.update(std::nullopt, {AppLocalizationDelegate::localeFromTag(QStringLiteral("ja-JP"))});
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(delegate.loadedLocale()->toString(), QStringLiteral("ja"));
        QCOMPARE(currentAppLocalizations().cancel(), QStringLiteral("キャンセル"));
        // Qt's own controls speak the same language.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
        // The same resolved locale loads nothing again.
        delegate.update(std::nullopt, {AppLocalizationDelegate::localeFromTag(QStringLiteral("ja"))});
        QCOMPARE(loaded.size(), 1);
        // A stored setting wins over the system.
        delegate.update(localeOf("zh", std::nullopt, QStringLiteral("TW")), {localeOf("ja")});
        // Unlike a direct load() of zh_TW, which shows English, the delegate resolves it to the
        // supported zh_CN. The setting decides although the system list offers Japanese.
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(delegate.loadedLocale()->toString(), QStringLiteral("zh_CN"));
        QCOMPARE(currentAppLocalizations().cancel(), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // Going back to English must also remove Qt's Chinese translation, or "Cancel" would still
        // come out as "取消". The system list may be empty when a setting is given.
        delegate.update(localeOf("en"), {});
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }
};

QTEST_GUILESS_MAIN(AppLocalizationsTest)
#include "app_localizations_test.moc"
