// A damaged database file at start: kept as it was, what SQLite still reads copied into a new file,
// profile files without a row attached again; a sound or new file is left alone.
#include "database_test_support.h"

#include "database/database_recovery.h"
#include "models/rule.h"

#include <QDir>
#include <QRandomGenerator>

namespace {

constexpr int profileCount = 300;

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A database of many profiles with long labels (so they span many pages), scripts and rules, and a
// file for every profile. Answers the labels by id.
QHash<qint64, QString> fillHome(const DbFolder &folder) {
    QHash<qint64, QString> labels;
    QList<Profile> profiles;
    for (int i = 0; i < profileCount; ++i) {
        Profile profile = Profile::normal(QStringLiteral("profile %1 ").arg(i) + QString(400, QLatin1Char('x')),
                                          QStringLiteral("https://sub.example.com/%1").arg(i));
        profiles << profile;
        labels.insert(profile.id, profile.label);
    }
    QList<Rule> rules;
    QList<ProfileRuleLink> links;
    for (int i = 0; i < 200; ++i) {
        rules << Rule::parse(QStringLiteral("DOMAIN-SUFFIX,site%1.example.com,DIRECT").arg(i), 1000 + i);
        links << ProfileRuleLink{.profileId = profiles.at(i % profileCount).id, .ruleId = 1000 + i,
                                 .scene = RuleScene::added, .order = std::nullopt};
    }
    {
        auto db = folder.open();
        await(db->restore(profiles, {Script::create(QStringLiteral("one")), Script::create(QStringLiteral("two"))}, rules,
                          links, {}));
    }
    QDir().mkpath(folder.dir.filePath(QStringLiteral("profiles")));
    for (const Profile &profile : std::as_const(profiles))
        writeAll(folder.dir.filePath(QStringLiteral("profiles/%1.yaml").arg(profile.id)), "proxies: []\n");
    return labels;
}

QStringList keptFiles(const DbFolder &folder) {
    QStringList kept = QDir(folder.dir.path()).entryList({QStringLiteral("database.sqlite.damaged-*")}, QDir::Files, QDir::Name);
    kept.removeIf([](const QString &name) { return name.endsWith(QLatin1String("-journal")); });
    return kept;
}

} // namespace

class DatabaseRecoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void damagedFilesAreKeptRecoveredAndTheirProfilesAttachedAgain_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("readable"); // SQLite still reads part of it
        QTest::newRow("truncated") << "truncated" << true;
        QTest::newRow("pages overwritten") << "overwritten" << true;
        QTest::newRow("random bytes") << "random" << false;
        QTest::newRow("empty") << "empty" << false;
    }
    void damagedFilesAreKeptRecoveredAndTheirProfilesAttachedAgain() {
        QFETCH(QString, damage);
        QFETCH(bool, readable);
        DbFolder folder;
        const QHash<qint64, QString> labels = fillHome(folder);
        QByteArray bytes = readAll(folder.path());
        if (damage == u"truncated") {
            bytes.truncate(bytes.size() / 2);
        } else if (damage == u"overwritten") {
            for (qsizetype i = bytes.size() / 3; i < bytes.size() / 2; ++i)
                bytes[i] = char(QRandomGenerator::global()->bounded(256));
        } else if (damage == u"random") {
            for (char &c : bytes)
                c = char(QRandomGenerator::global()->bounded(256));
        } else {
            bytes.clear();
        }
        writeAll(folder.path(), bytes);
        // A journal beside the damaged file must not be played into the new one. (SQLite drops a
        // journal that is not valid itself when it reads the file; one it never looks at is kept.)
        writeAll(folder.path() + QStringLiteral("-journal"), QByteArray(512, '\x7f'));

        auto db = folder.open();
        const QList<Profile> profiles = await(db->profilesDao().query().get());
        const std::optional<DatabaseRecoveryReport> report = db->takeRecoveryReport();
        QVERIFY(report);
        QVERIFY(!db->takeRecoveryReport()); // told once

        // The damaged file is kept byte for byte.
        QCOMPARE(keptFiles(folder), QStringList{QFileInfo(report->keptPath).fileName()});
        QCOMPARE(readAll(report->keptPath), bytes);
        QVERIFY(!QFile::exists(folder.path() + QStringLiteral("-journal")));
        if (damage == u"empty")
            QCOMPARE(readAll(report->keptPath + QStringLiteral("-journal")), QByteArray(512, '\x7f'));

        // No profile is lost: those whose row survived keep it, the others come back from their files.
        QCOMPARE(profiles.size(), profileCount);
        QCOMPARE(report->profiles + report->reattached, profileCount);
        QCOMPARE(report->anythingRecovered(), readable);
        int recovered = 0;
        for (const Profile &profile : profiles) {
            QVERIFY(labels.contains(profile.id));
            if (profile.label.isEmpty()) {
                QVERIFY(profile.url.isEmpty());
                QVERIFY(!profile.autoUpdate);
            } else {
                // As SQLite read it: a row of a damaged page may come back altered.
                QVERIFY(profile.label.startsWith(QStringLiteral("profile ")));
                ++recovered;
            }
        }
        QCOMPARE(recovered, report->profiles);
        if (readable)
            QCOMPARE(report->scripts, 2); // both in their table's first page

        // The new file is whole and at the current schema.
        QCOMPARE(await(db->run<QString>([](SqlConnection &c) {
                     QString result;
                     c.select(QStringLiteral("PRAGMA integrity_check"), {}, [&](const SqlRow &row) { result = row.text(0); });
                     return result;
                 })),
                 QStringLiteral("ok"));
        QCOMPARE(await(db->run<int>([](SqlConnection &c) { return c.userVersion(); })), 3);
        await(db->profilesDao().putAll({ProfilesCompanionExt::toCompanion(Profile::normal(QStringLiteral("new")))}));
        settleDatabase(*db);
    }

    void soundNewAndMissingFilesAreLeftAlone() {
        DbFolder folder;
        {
            auto fresh = folder.open(); // missing: created
            QCOMPARE(await(fresh->profilesDao().query().get()).size(), 0);
            QVERIFY(!fresh->takeRecoveryReport());
        }
        fillHome(folder);
        {
            auto sound = folder.open();
            QCOMPARE(await(sound->profilesDao().query().get()).size(), profileCount);
            QVERIFY(!sound->takeRecoveryReport());
        }
        QVERIFY(keptFiles(folder).isEmpty());

        // An empty file with no profile files beside it is a start that ended before the schema.
        DbFolder empty;
        writeAll(empty.path(), {});
        auto db = empty.open();
        QCOMPARE(await(db->profilesDao().query().get()).size(), 0);
        QVERIFY(!db->takeRecoveryReport());
        QVERIFY(keptFiles(empty).isEmpty());
    }

    // What failed writes left beside a sound database goes once it is asked to: the file of an
    // add whose row was never stored and the temporary files of writes cut short. The files of the
    // stored profiles stay, and so does everything beside a database that was not there.
    void leftoversOfFailedWritesGoWhenAsked() {
        DbFolder folder;
        const Profile kept = Profile::normal(QStringLiteral("kept"), QStringLiteral("https://sub.example.com/1"));
        {
            auto db = folder.open();
            await(db->restore({kept}, {}, {}, {}, {}));
        }
        const QDir profiles(folder.dir.filePath(QStringLiteral("profiles")));
        QVERIFY(QDir().mkpath(profiles.path()));
        const QString keptFile = QStringLiteral("%1.yaml").arg(kept.id);
        const QStringList leftovers{QStringLiteral("%1.yaml").arg(kept.id + 1), keptFile + QStringLiteral(".Ab3xZ9")};
        for (const QString &name : QStringList{keptFile} + leftovers + QStringList{QStringLiteral("notes.txt")})
            writeAll(profiles.filePath(name), "proxies: []\n");
        {
            auto db = folder.open();
            QCOMPARE(await(db->clearLeftoverProfileFiles()), 2);
            QCOMPARE(await(db->profilesDao().query().get()).size(), 1);
            QVERIFY(!db->takeRecoveryReport());
        }
        QCOMPARE(profiles.entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{keptFile, QStringLiteral("notes.txt")}));

        DbFolder missing;
        const QDir missingProfiles(missing.dir.filePath(QStringLiteral("profiles")));
        QVERIFY(QDir().mkpath(missingProfiles.path()));
        writeAll(missingProfiles.filePath(QStringLiteral("7.yaml")), "proxies: []\n");
        {
            auto db = missing.open();
            QCOMPARE(await(db->clearLeftoverProfileFiles()), 0);
            QCOMPARE(await(db->profilesDao().query().get()).size(), 0);
        }
        QCOMPARE(missingProfiles.entryList(QDir::Files), QStringList{QStringLiteral("7.yaml")});
    }
};

QTEST_GUILESS_MAIN(DatabaseRecoveryTest)
#include "database_recovery_test.moc"
