/*
 * Checks how a changelog is read out of release notes, both from the JSON held in an HTML comment
 * and from plain bullet lines. Good input comes from a fixture, broken input is assembled in
 * place. A changelog that can't be used gives nullopt, and the captured log tells a silent miss
 * from a reported failure, so tests check both.
 */
#include "models/changelog.h"

#include "model_test_support.h"

namespace {

QString releaseNotes() {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/models/release_notes.md"));
    // Stops the run at once, since empty notes would otherwise look like a parser failure.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing release notes fixture");
    return QString::fromUtf8(file.readAll());
}

// Wraps the JSON in the marker comment that parseReleaseChangelog looks for, with ordinary text
// ahead of it.
QString notesWithJson(const QString &json) {
    return QStringLiteral("notes\n<!-- ostrel:changelog:json\n") + json + QStringLiteral("\n-->\n");
}

} // namespace

class ChangelogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void extractsTheNewestVersion() {
        LogCapture log;
        const auto version = parseReleaseChangelog(releaseNotes());
        QVERIFY(log.lines.isEmpty());
        QVERIFY(version);
        QCOMPARE(version->version, QStringLiteral("1.4.0"));
        QCOMPARE(version->tag, QStringLiteral("v1.4.0"));
        QCOMPARE(version->groups.size(), 4);
        QCOMPARE(version->groups[1].type, ChangelogType::unknown);
        QCOMPARE(version->groups[3].entries, QList<ChangelogEntry>{});
        // Four groups shrink to two: the one of unknown type at index 1 and the one without
        // entries at index 3 are dropped.
        const QList<ChangelogGroup> visible = ChangelogVersionExt::visibleGroups(*version);
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible[0].type, ChangelogType::fix);
        QCOMPARE(visible[1].type, ChangelogType::feat);
        QCOMPARE(visible[0].entries[0].scope, std::optional<QString>("tray"));
        QCOMPARE(visible[1].entries[1].scope, std::nullopt);

        // An unknown type is written as "unknown" and a missing scope as an explicit null, and
        // reading that back must give an equal value.
        const Json written = version->toJson();
        QVERIFY(written["groups"][1]["type"] == "unknown");
        QVERIFY(written["groups"][2]["entries"][1]["scope"].is_null());
        QCOMPARE(ChangelogVersion::fromJson(written), *version);
    }

    void bulletNotes() {
        QCOMPARE(parseReleaseBody(releaseNotes()),
                 (QStringList{"Faster profile updates", "Nested item keeps its text", "Tab-indented item"}));
        QCOMPARE(parseReleaseBody(std::nullopt), QStringList{});
        // Without the begin marker the whole text is read.
        QCOMPARE(parseReleaseBody(QStringLiteral("intro\n- a\n  - b \n")), (QStringList{"a", "b"}));
        // With a begin marker and nothing to close it, the text runs to the end.
        QCOMPARE(scopeReleaseNotes(QStringLiteral("x<!-- ostrel:changelog:begin -->rest")), QStringLiteral("rest"));
    }

    // An empty warnings list means the notes are passed over silently, as with no marker, an
    // unclosed comment or no versions. An unsupported schema or a field that fails to decode must
    // log one line.
    void missingOrBrokenChangelog_data() {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("no marker") << "just notes" << QStringList{};
        QTest::newRow("unterminated") << "<!-- ostrel:changelog:json {\"schemaVersion\": 2}" << QStringList{};
        QTest::newRow("old schema") << notesWithJson(R"({"schemaVersion": 1, "versions": []})")
                                    << QStringList{"[APP] changelog schema 1 is not supported"};
        QTest::newRow("no versions") << notesWithJson(R"({"schemaVersion": 2, "versions": []})") << QStringList{};
        // A missing schemaVersion counts as 0 and so is refused like any other unsupported number.
        QTest::newRow("no schema") << notesWithJson(R"({})") << QStringList{"[APP] changelog schema 0 is not supported"};
        // The schema number passes here, so decoding starts and the message names the path of the
        // missing field.
        QTest::newRow("version without tag")
            << notesWithJson(R"({"schemaVersion": 2, "versions": [{"version": "1"}]})")
            << QStringList{"[APP] changelog decode failed JsonTypeError: expected String at versions[0].tag, got null"};
        QTest::newRow("entry without id")
            << notesWithJson(R"({"schemaVersion": 2, "versions": [{"version": "1", "tag": "v1", "groups": [{"type": "fix", "entries": [{"text": "x"}]}]}]})")
            << QStringList{"[APP] changelog decode failed JsonTypeError: expected String at versions[0].groups[0].entries[0].id, got null"};
    }

    void missingOrBrokenChangelog() {
        QFETCH(QString, notes);
        QFETCH(QStringList, warnings);
        LogCapture log;
        QCOMPARE(parseReleaseChangelog(notes), std::nullopt);
        // Compares the whole list, so an extra log line fails the row too.
        QCOMPARE(log.lines, warnings);
    }

    void invalidJsonIsADecodeFailure() {
        LogCapture log;
        QCOMPARE(parseReleaseChangelog(notesWithJson(QStringLiteral("{not json"))), std::nullopt);
        QCOMPARE(log.lines.size(), 1);
        // Only the prefix is fixed, as the rest of the line describes the parse error itself.
        QVERIFY(log.lines[0].startsWith(QLatin1String("[APP] changelog decode failed ")));
    }

    void emptyChangelogReads() {
        QCOMPARE(Changelog::fromJson(Json::object()), Changelog{});
        // A group may leave out "entries". It then reads as an empty list, and the group stays
        // hidden even though "fix" is a known type.
        const ChangelogGroup group = ChangelogGroup::fromJson(parseJson(R"({"type": "fix"})"));
        QCOMPARE(group.entries, QList<ChangelogEntry>{});
        QVERIFY(ChangelogVersionExt::visibleGroups({.version = "1", .tag = "v1", .groups = {group}}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ChangelogTest)
#include "changelog_test.moc"
