/*
 * Pins down how profiles, their subscription figures, labels and derived keys behave as plain
 * values. Three of the tests are table driven: a _data slot fills the rows, and the slot of the
 * same name runs once per row and fetches the columns by name, so the names must match in both.
 * JSON is read, written and read again, so a field lost in either direction shows up as a
 * difference. Failures are compared by their whole message, which makes the wording part of what
 * callers may rely on.
 */
#include "models/profile.h"

#include "model_test_support.h"

using namespace std::chrono_literals;

class ProfileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonRoundTrip() {
        const Json stored = modelFixture(QStringLiteral("profile_stored.json"));
        const Profile profile = Profile::fromJson(stored);
        // This id is 2^53 + 1, the first positive whole number a double cannot hold. Reading it
        // through a double would give 9007199254740992 instead.
        QCOMPARE(profile.id, 9007199254740993LL);
        QCOMPARE(profile.autoUpdateDuration, Duration(24h));
        QCOMPARE(profile.subscriptionInfo->total, 10737418240LL);
        QCOMPARE(profile.unfoldSet.size(), 2);
        QCOMPARE(profile.overwriteType, OverwriteType::script);
        QCOMPARE(profile.lastUpdateDate->toMSecsSinceEpoch(),
                 QDateTime::fromString(QStringLiteral("2024-05-01T08:20:30.123Z"), Qt::ISODateWithMs).toMSecsSinceEpoch());
        const Json written = profile.toJson();
        QCOMPARE(jsonKeys(written), jsonKeys(stored));
        // Durations are written as whole microseconds: 24 h is 86400 s, times 1000000 gives
        // 86400000000, which no longer fits 32 bits.
        QVERIFY(written["autoUpdateDuration"] == 86400000000LL);
        // Arrays compare element by element, so the set has to be written in a fixed order.
        QVERIFY(written["unfoldSet"] == Json::array({"Proxy", "Auto"}));
        QCOMPARE(Profile::fromJson(written), profile);

        const Profile fresh = Profile::normal(std::nullopt, QStringLiteral("https://x"));
        const Json freshJson = fresh.toJson();
        // Optional fields left unset are written as null, and reading those nulls back must give
        // an equal profile.
        for (const char *key : {"currentGroupName", "lastUpdateDate", "subscriptionInfo", "scriptId", "matchTarget", "order"})
            QVERIFY2(freshJson[key].is_null(), key);
        QCOMPARE(Profile::fromJson(freshJson), fresh);
    }

    void readingFailures_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("no id") << R"({"autoUpdateDuration": 1})" << "JsonTypeError: expected int at id, got null";
        QTest::newRow("no duration") << R"({"id": 1})" << "JsonTypeError: expected Duration at autoUpdateDuration, got null";
        // The id and the duration are valid here so that reading gets as far as the date.
        QTest::newRow("bad date") << R"({"id": 1, "autoUpdateDuration": 1, "lastUpdateDate": "yesterday"})"
                                  << "FormatException: Invalid date format (yesterday)";
        QTest::newRow("bad override") << R"({"id": 1, "autoUpdateDuration": 1, "overwriteType": "merge"})"
                                      << "Invalid argument(s): `merge` is not one of the supported values: standard, "
                                         "script, custom";
    }

    void readingFailures() {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        QCOMPARE(thrownMessage([&] { Profile::fromJson(parseJson(stored)); }), error);
    }

    void normalProfile() {
        const Profile a = Profile::normal(QStringLiteral("a"));
        const Profile b = Profile::normal();
        // Ids must differ even for two profiles made directly after each other.
        QVERIFY(a.id != b.id);
        QCOMPARE(a.label, QStringLiteral("a"));
        QCOMPARE(b.label, QString());
        QCOMPARE(a.autoUpdateDuration, Duration(24h));
        QVERIFY(a.autoUpdate);
        QCOMPARE(a.overwriteType, OverwriteType::standard);
        QCOMPARE(a.subscriptionInfo, std::nullopt);
    }

    void subscriptionHeader_data() {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<QList<qint64>>("figures");
        QTest::newRow("absent") << std::optional<QString>() << QList<qint64>{0, 0, 0, 0};
        QTest::newRow("all") << std::optional<QString>("upload=1; download=2; total=3; expire=4")
                             << QList<qint64>{1, 2, 3, 4};
        // A figure that is not a number counts as 0 without spoiling its neighbours: upload=1 is
        // kept.
        QTest::newRow("unreadable") << std::optional<QString>("upload=1;total=x") << QList<qint64>{1, 0, 0, 0};
        // Keys match by exact case, so Upload is an unknown key and upload keeps its 0.
        QTest::newRow("capital key") << std::optional<QString>("Upload=5") << QList<qint64>{0, 0, 0, 0};
        QTest::newRow("later wins") << std::optional<QString>("total=1; total=9") << QList<qint64>{0, 0, 9, 0};
        // Pieces without an equals sign and blank ones are skipped. From download=8=9 the text
        // between the first two equals signs counts, giving 8.
        QTest::newRow("trailing semicolon and junk")
            << std::optional<QString>("upload=7; junk; ; download=8=9;") << QList<qint64>{7, 8, 0, 0};
        QTest::newRow("large") << std::optional<QString>("total=1099511627776") << QList<qint64>{0, 0, 1099511627776, 0};
    }

    void subscriptionHeader() {
        QFETCH(std::optional<QString>, header);
        QFETCH(QList<qint64>, figures);
        const SubscriptionInfo info = SubscriptionInfo::formHString(header);
        QCOMPARE((QList<qint64>{info.upload, info.download, info.total, info.expire}), figures);
    }

    void labels_data() {
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{"b"} << "a" << "a";
        // Both a and a(1) are taken, so the count goes on to a(2).
        QTest::newRow("series") << QStringList{"a", "a(1)"} << "a" << "a(2)";
        // A label already ending in a number is counted up, 9 to 10, rather than given a second
        // suffix.
        QTest::newRow("number grows") << QStringList{"b(9)"} << "b(9)" << "b(10)";
        QTest::newRow("trimmed") << QStringList{} << "  c  " << "c";
        // Nothing is left after trimming, so the id 42 stands in. The next row shows that this
        // substitute goes through the duplicate check too.
        QTest::newRow("blank takes the id") << QStringList{} << " " << "42";
        QTest::newRow("blank id taken") << QStringList{"42"} << "" << "42(1)";
        QTest::newRow("not a number") << QStringList{"A(x)"} << "A(x)" << "A(x)(1)";
    }

    void labels() {
        QFETCH(QStringList, others);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        QList<Profile> profiles;
        // Counting from 100 keeps these ids apart from 42, the id of the profile under test.
        qint64 id = 100;
        for (const QString &other : others)
            profiles << Profile{.id = id++, .label = other};
        const Profile profile{.id = 42, .label = label};
        profiles << profile; // the profile itself is no duplicate
        QCOMPARE(ProfilesExt::optimizeLabel(profiles, profile).label, expected);
    }

    void lookupsAndKeys() {
        const QList<Profile> profiles{{.id = 1, .label = " x "}, {.id = 2}};
        QCOMPARE(ProfilesExt::getProfile(profiles, 2)->id, 2);
        QCOMPARE(ProfilesExt::getProfile(profiles, 3), std::nullopt);
        QCOMPARE(ProfilesExt::getProfile(profiles, std::nullopt), std::nullopt);
        QCOMPARE(ProfileExtension::realLabel(profiles[0]), QStringLiteral("x"));
        QCOMPARE(ProfileExtension::realLabel(profiles[1]), QStringLiteral("2"));
        QCOMPARE(ProfileExtension::updatingKey(profiles[1]), QStringLiteral("profile_2"));

        QCOMPARE(ProfileRuleLinkExt::key({.profileId = 12, .ruleId = 34, .scene = RuleScene::added}),
                 QStringLiteral("12_34_added"));
        // Parts that are not set are left out together with their underscore.
        QCOMPARE(ProfileRuleLinkExt::key({.ruleId = 34}), QStringLiteral("34"));
        QCOMPARE(ProfileRuleLinkExt::key({.ruleId = 34, .scene = RuleScene::disabled}), QStringLiteral("34_disabled"));

        const Script script = Script::create(QStringLiteral("s"));
        QCOMPARE(ScriptsExt::get({script}, script.id), std::optional<Script>(script));
        QCOMPARE(ScriptsExt::get({script}, std::nullopt), std::nullopt);
        QCOMPARE(jsonKeys(script.toJson()), (QStringList{"id", "label", "lastUpdateTime"}));
    }
};

QTEST_GUILESS_MAIN(ProfileTest)
#include "profile_test.moc"
