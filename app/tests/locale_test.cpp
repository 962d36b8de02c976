/*
 * Checks how locale names are parsed, written, matched and used to choose texts. Names are turned
 * into Locale values or canonical strings, then matched in two ways: resolveLocaleName() looks in
 * a list of table names and may find nothing, while the delegate's resolve() falls back to its
 * first supported locale. The last slots cover what a chosen language is used for, the plural
 * category of a number and the filling of placeholders. The slots share only constant data, so
 * their order does not matter.
 */
#include "l10n/app_localization_delegate.h"
#include "l10n/locale.h"
#include "l10n/message_lookup.h"
#include "l10n/plural_rules.h"

#include <QTest>

namespace {

// Chinese is listed only with its region, so a bare "zh" is no table name. That is why several
// Chinese names below find no match.
const QList<QString> kTableNames{QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"), QStringLiteral("zh_CN")};

// Script and country can be unset or set but empty, and the code under test tells the two apart,
// so pass an empty string only when that is meant.
Locale loc(const QString &language, std::optional<QString> script = std::nullopt, std::optional<QString> country = std::nullopt) {
    return Locale{language, std::move(script), std::move(country)};
}

// Writes "-" for an unset part and nothing for an empty one: "zh|-|" has no script and an empty
// country.
QString describe(const std::optional<Locale> &l) {
    if (!l)
        return QStringLiteral("none");
    return l->languageCode + QLatin1Char('|') + l->scriptCode.value_or(QStringLiteral("-")) + QLatin1Char('|')
        + l->countryCode.value_or(QStringLiteral("-"));
}

} // namespace

class LocaleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localeNames() {
        // Text form and the name a locale is loaded under.
        QCOMPARE(loc("zh", std::nullopt, QStringLiteral("CN")).toString(), QStringLiteral("zh_CN"));
        QCOMPARE(loc("zh", QStringLiteral("Hans"), QStringLiteral("CN")).toString(), QStringLiteral("zh_Hans_CN"));
        QCOMPARE(loc("en").toString(), QStringLiteral("en"));
        // In the text form, empty parts count as missing and leave no trailing underscores.
        QCOMPARE(loc("en", QStringLiteral(""), QStringLiteral("")).toString(), QStringLiteral("en"));
        QCOMPARE(localeNameOf(loc("en", std::nullopt, QStringLiteral(""))), QStringLiteral("en"));
        // A country set but empty drops the script too; an unset country keeps it.
        QCOMPARE(localeNameOf(loc("zh", QStringLiteral("Hans"), QStringLiteral(""))), QStringLiteral("zh"));
        QCOMPARE(localeNameOf(loc("zh", QStringLiteral("Hans"))), QStringLiteral("zh_Hans"));
    }

    void canonicalForm_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("en-us") << "en-us" << "en_US";
        QTest::newRow("en_US") << "en_US" << "en_US";
        QTest::newRow("script kept") << "zh_Hans_CN" << "zh_Hans_CN";
        // Only the separator after the language becomes an underscore. The rest is too long for a
        // region and keeps its dash and its case.
        QTest::newRow("dash script") << "zh-Hans-CN" << "zh_Hans-CN";
        QTest::newRow("three-letter language") << "fil-ph" << "fil_PH";
        // Too short to hold a region, so the name comes back unchanged.
        QTest::newRow("short") << "zh_" << "zh_";
        QTest::newRow("no separator") << "english" << "english";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("separator first") << "_____" << "_____";
        QTest::newRow("numeric region") << "es-419" << "es_419";
    }
    void canonicalForm() {
        QFETCH(QString, name);
        QFETCH(QString, canonical);
        QCOMPARE(canonicalizeLocaleName(name), canonical);
    }

    void resolution_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolved"); // "" for no match
        QTest::newRow("en_US") << "en_US" << "en";
        QTest::newRow("ja_JP") << "ja_JP" << "ja";
        // Neither the full name nor "zh" is in the table; dropping the script gives "zh_CN", which
        // is.
        QTest::newRow("zh_Hans_CN") << "zh_Hans_CN" << "zh_CN";
        QTest::newRow("zh-Hans-CN") << "zh-Hans-CN" << "zh_CN";
        QTest::newRow("zh-cn") << "zh-cn" << "zh_CN";
        QTest::newRow("ru-ru") << "ru-ru" << "ru";
        QTest::newRow("upper-case language") << "EN" << "en";
        QTest::newRow("exact") << "zh_CN" << "zh_CN";
        // "zh_TW" is missing and so is its language "zh". Another region of the same language is
        // not taken in its place.
        QTest::newRow("zh_TW") << "zh_TW" << "";
        QTest::newRow("zh-Hant-TW") << "zh-Hant-TW" << "";
        QTest::newRow("fr_FR") << "fr_FR" << "";
        QTest::newRow("zh_") << "zh_" << "";
        QTest::newRow("zh_Hans") << "zh_Hans" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("separators only") << "__-__" << "";
        QTest::newRow("one letter") << "e" << "";
        QTest::newRow("trailing script separator") << "zh_Hans_" << "";
        QTest::newRow("garbage") << "\u00e9\u00e9_\u00e9\u00e9\u00e9\u00e9\u00e9_\u00e9\u00e9\u00e9\u00e9" << "";
        QTest::newRow("long") << QString(4096, QLatin1Char('x')) << "";
    }
    void resolution() {
        QFETCH(QString, name);
        QFETCH(QString, resolved);
        const auto result = resolveLocaleName(name, kTableNames);
        // No match and an empty string compare equal here, so the rows with "" do not tell them
        // apart.
        QCOMPARE(result.value_or(QString()), resolved);
    }

    void languageAndRegion() {
        QCOMPARE(languageAndRegionOf(QStringLiteral("zh_Hans_CN")), QStringLiteral("zh_CN"));
        QCOMPARE(languageAndRegionOf(QStringLiteral("zh-Hant-TW")), QStringLiteral("zh_TW"));
        QCOMPARE(languageAndRegionOf(QStringLiteral("sr_Latn_RS")), QStringLiteral("sr_RS"));
        QCOMPARE(languageAndRegionOf(QStringLiteral("en_US")), QStringLiteral("en_US"));
        QCOMPARE(languageOf(QStringLiteral("en_GB")), QStringLiteral("en"));
        // A language code of two or three letters is put in lower case. "English" is no such code
        // and is returned as it came.
        QCOMPARE(languageOf(QStringLiteral("ENG")), QStringLiteral("eng"));
        QCOMPARE(languageOf(QStringLiteral("English")), QStringLiteral("English"));
    }

    void localeForString_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::newRow("ja") << "ja" << "ja|-|-";
        QTest::newRow("zh_CN") << "zh_CN" << "zh|-|CN";
        QTest::newRow("zh_Hans_CN") << "zh_Hans_CN" << "zh|Hans|CN";
        // The trailing separator gives a country that is set but empty, not an unset one.
        QTest::newRow("zh_") << "zh_" << "zh|-|";
        QTest::newRow("case kept") << "EN_us" << "EN|-|us";
        QTest::newRow("four parts") << "a_b_c_d" << "none";
        // An empty text still gives a locale, with an empty language. A missing text gives none,
        // as the last check of the slot shows.
        QTest::newRow("empty") << "" << "|-|-";
    }
    void localeForString() {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QCOMPARE(describe(getLocaleForString(text)), locale);
        QVERIFY(!getLocaleForString(std::nullopt));
    }

    void supportCheck() {
        // Support is decided by language alone: zh_TW passes although the only Chinese locale is
        // zh_CN.
        QVERIFY(AppLocalizationDelegate::isSupported(loc("zh", std::nullopt, QStringLiteral("TW"))));
        QVERIFY(AppLocalizationDelegate::isSupported(loc("en", std::nullopt, QStringLiteral("GB"))));
        QVERIFY(AppLocalizationDelegate::isSupported(loc("ja")));
        QVERIFY(!AppLocalizationDelegate::isSupported(loc("fr")));
        QVERIFY(!AppLocalizationDelegate::shouldReload());
        QStringList names;
        for (const Locale &l : AppLocalizationDelegate::supportedLocales())
            names << l.toString();
        // The order counts as well, because the first entry is what resolve() falls back to.
        QCOMPARE(names, (QStringList{"en", "ja", "ru", "zh_CN"}));
    }

    void viewTreeResolution_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("en_US") << QStringList{"en-US"} << "en";
        // Unlike resolveLocaleName(), which finds nothing for zh_TW, this accepts the supported
        // locale of the same language.
        QTest::newRow("zh_TW takes the language") << QStringList{"zh-TW"} << "zh_CN";
        QTest::newRow("zh_Hans_CN") << QStringList{"zh-Hans-CN"} << "zh_CN";
        QTest::newRow("unsupported falls to first") << QStringList{"fr-FR"} << "en";
        // The fallback to the first locale comes only after every preference has failed, so
        // Russian wins over English here.
        QTest::newRow("later preference") << QStringList{"fr-FR", "ru-RU"} << "ru";
        QTest::newRow("none") << QStringList{} << "en";
        QTest::newRow("same language looks ahead") << QStringList{"ja", "ja-JP"} << "ja";
    }
    void viewTreeResolution() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, resolved);
        QList<Locale> locales;
        for (const QString &tag : preferred)
            locales << AppLocalizationDelegate::localeFromTag(tag);
        QCOMPARE(AppLocalizationDelegate::resolve(locales).toString(), resolved);
    }

    void tags() {
        QCOMPARE(describe(AppLocalizationDelegate::localeFromTag(QStringLiteral("zh-Hans-CN"))), QStringLiteral("zh|Hans|CN"));
        QCOMPARE(describe(AppLocalizationDelegate::localeFromTag(QStringLiteral("en_US"))), QStringLiteral("en|-|US"));
        QCOMPARE(describe(AppLocalizationDelegate::localeFromTag(QStringLiteral("ru"))), QStringLiteral("ru|-|-"));
    }

    void pluralCategories() {
        using P = PluralCategory;
        // The last digits decide: 21 and 101 are "one", but 11 and 111 are "many". A fraction such
        // as 1.5 is "other", 2.0 counts as the whole number 2, and the sign of -1 is ignored.
        const QList<std::pair<double, P>> russian{{1, P::one},   {21, P::one},   {101, P::one},  {2, P::few},
                                                  {4, P::few},   {22, P::few},   {0, P::many},   {5, P::many},
                                                  {11, P::many}, {12, P::many},  {14, P::many},  {111, P::many},
                                                  {1.5, P::other}, {2.0, P::few}, {-1, P::one}};
        for (const auto &[n, category] : russian)
            QVERIFY2(pluralCategory(QStringLiteral("ru"), n) == category, qPrintable(QString::number(n)));
        QVERIFY(pluralCategory(QStringLiteral("en"), 1) == P::one);
        QVERIFY(pluralCategory(QStringLiteral("en"), 1.0) == P::one);
        QVERIFY(pluralCategory(QStringLiteral("en"), 0) == P::other);
        QVERIFY(pluralCategory(QStringLiteral("en"), 21) == P::other);
        QVERIFY(pluralCategory(QStringLiteral("ja"), 1) == P::other);
        QVERIFY(pluralCategory(QStringLiteral("zh"), 1) == P::other);
    }

    void substitutionIsSinglePass() {
        // The first argument looks like a placeholder itself. It must stay as "{1}" in the result;
        // a second pass over the text would turn it into 5.
        const QVariantList args{QStringLiteral("{1}"), 5};
        QCOMPARE(substituteArguments(QStringLiteral("{0} must be at most {1} characters"), args),
                 QStringLiteral("{1} must be at most 5 characters"));
        // With one argument only {0} can be filled. An index out of range, a name, empty braces
        // and an index with a leading zero all stay as written.
        QCOMPARE(substituteArguments(QStringLiteral("{0}{0}{2}{x}{}{01}"), {QStringLiteral("a")}),
                 QStringLiteral("aa{2}{x}{}{01}"));
        // Doubled braces are no escape: the inner {0} is replaced and the outer pair stays.
        QCOMPARE(substituteArguments(QStringLiteral("{{0}}"), {QStringLiteral("a")}), QStringLiteral("{a}"));
        QCOMPARE(substituteArguments(QStringLiteral("{0}"), {qint64(1234567)}), QStringLiteral("1234567"));
        // A whole double prints without decimals, and a placeholder that is never closed is left
        // as text.
        QCOMPARE(substituteArguments(QStringLiteral("{0} and {0"), {2.0}), QStringLiteral("2 and {0"));
    }
};

QTEST_GUILESS_MAIN(LocaleTest)
#include "locale_test.moc"
