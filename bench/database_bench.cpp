// Storing 10,000 rules in one batch through the data-access layer against the same statements run
// bare with prepared SQLite statements in one transaction, and the re-delivery of a watched query
// after a commit.

#include "common/indexing.h"
#include "database/database.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <qcoro/qcorotask.h>

namespace {

// Sets the size of the rule list, the number of order keys requested in the bare run and the item
// count reported, so the three stay in step.
constexpr int ruleCount = 10000;
constexpr qint64 profileId = 1;

// Awaits the task, then records completion and ends the loop. The task is taken by value so it
// lives in the coroutine frame, while done and loop are references into the caller's frame, which
// must stay alive until this finishes.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, bool &done, QEventLoop &loop) {
    co_await std::move(task);
    done = true;
    loop.quit();
}

// Blocks until the task is finished while still processing events. A QCoro task starts running
// when it is created, so settle may already be through on return. Its quit() would then have come
// before exec() and been lost, leaving the loop waiting forever, hence the check of done.
template <typename T>
void await(QCoro::Task<T> &&task) {
    QEventLoop loop;
    bool done = false;
    auto runner = settle<T>(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

QList<Rule> makeRules() {
    QList<Rule> rules;
    rules.reserve(ruleCount);
    // Ids run from 1000 to 10999 and the host carries the index, so no two rules share an id or
    // content.
    for (int i = 0; i < ruleCount; ++i)
        rules.append(Rule::parse(QStringLiteral("DOMAIN-SUFFIX,host%1.example.com,Proxy").arg(i), 1000 + i));
    return rules;
}

QList<ProfileRuleLink> makeLinks(const QList<Rule> &rules) {
    QList<ProfileRuleLink> links;
    links.reserve(rules.size());
    for (const Rule &rule : rules)
        links.append(ProfileRuleLink{.profileId = profileId, .ruleId = rule.id, .scene = RuleScene::added});
    return links;
}

// A fresh database file with the schema and one profile, opened through the layer.
struct Fixture {
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the database is gone before the temporary
    // directory is removed.
    std::unique_ptr<Database> db;
    QString path() const { return dir.filePath(QStringLiteral("database.sqlite")); }
    Fixture() {
        const QString file = path();
        db = std::make_unique<Database>([file] { return file; });
        // Waiting here means the profile row is stored before the constructor returns, so links to
        // profileId written later have their profile.
        await(TableInfoExt::put(*db, ProfilesCompanionExt::toCompanion(
                                         Profile{.id = profileId, .label = QStringLiteral("P"),
                                                 .autoUpdateDuration = std::chrono::hours(24)})));
    }
};

void BM_StoreRulesThroughLayer(benchmark::State &state) {
    const QList<Rule> rules = makeRules();
    const QList<ProfileRuleLink> links = makeLinks(rules);
    std::unique_ptr<Fixture> fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture = std::make_unique<Fixture>(); // the previous one goes outside the timing
        state.ResumeTiming();
        // The timing covers both filling the batch and running it. The rules and links were built
        // once, ahead of the loop.
        Batch batch;
        fixture->db->rulesDao().mergeWithBatch(batch, rules, links);
        await(fixture->db->runBatchVoid(std::move(batch)));
    }
    fixture.reset(); // after the timed loop
    state.SetItemsProcessed(state.iterations() * ruleCount);
}

// Binds UTF-16 text, or NULL when there is no value. The length is in bytes, two for each code
// unit, so "added" passes 10. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed
// because callers pass temporaries that are gone before the statement is stepped.
void bindText(sqlite3_stmt *stmt, int index, const std::optional<QString> &text) {
    if (text)
        sqlite3_bind_text16(stmt, index, text->utf16(), static_cast<int>(text->size() * 2), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, index);
}

// An insert returns no rows, so anything but SQLITE_DONE ends the program. The reset makes the
// statement ready to run again but keeps its bindings, so callers bind every parameter anew for
// each row.
void step(sqlite3 *db, sqlite3_stmt *stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
        qFatal("insert failed: %s", sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

void BM_StoreRulesBare(benchmark::State &state) {
    const QList<Rule> rules = makeRules();
    // The mask has one low bit set for each column, selecting all of them: five columns would give
    // (1 << 5) - 1 = 31.
    const QString ruleSql = Rules::def().upsertSql((quint64(1) << Rules::columnCount) - 1);
    const QString linkSql = ProfileRuleLinks::def().upsertSql((quint64(1) << ProfileRuleLinks::columnCount) - 1);
    std::unique_ptr<Fixture> fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture = std::make_unique<Fixture>();
        fixture->db.reset(); // schema and profile written; the file is free again
        sqlite3 *db = nullptr;
        sqlite3_open(fixture->path().toUtf8().constData(), &db);
        // SQLite keeps this setting per connection and ignores a change inside a transaction, so
        // it is set on this new connection before BEGIN.
        sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        state.ResumeTiming();

        sqlite3_stmt *insertRule = nullptr;
        sqlite3_stmt *insertLink = nullptr;
        // Each statement is compiled once per iteration, inside the timing, and then reused for
        // all rows.
        sqlite3_prepare_v2(db, ruleSql.toUtf8().constData(), -1, &insertRule, nullptr);
        sqlite3_prepare_v2(db, linkSql.toUtf8().constData(), -1, &insertLink, nullptr);
        // One key for each rule; key i goes to the link of rule i below.
        const QStringList keys = indexing().generateNKeysBetween(ruleCount);
        // Without an explicit transaction SQLite would commit after every single insert.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // The numbers are parameter positions, so they have to follow the column order of the
        // generated SQL.
        for (const Rule &rule : rules) {
            sqlite3_bind_int64(insertRule, 1, rule.id);
            bindText(insertRule, 2, enumName(rule.ruleAction));
            bindText(insertRule, 3, rule.content);
            bindText(insertRule, 4, rule.ruleTarget);
            bindText(insertRule, 5, rule.ruleProvider);
            bindText(insertRule, 6, rule.subRule);
            sqlite3_bind_int(insertRule, 7, rule.noResolve ? 1 : 0);
            sqlite3_bind_int(insertRule, 8, rule.src ? 1 : 0);
            step(db, insertRule);
        }
        // Links come after all the rules, so the rule a link names is already there. The first
        // link gets the id "1_1000_added".
        for (int i = 0; i < rules.size(); ++i) {
            bindText(insertLink, 1, QStringLiteral("%1_%2_added").arg(profileId).arg(rules.at(i).id));
            sqlite3_bind_int64(insertLink, 2, profileId);
            sqlite3_bind_int64(insertLink, 3, rules.at(i).id);
            bindText(insertLink, 4, QStringLiteral("added"));
            bindText(insertLink, 5, keys.at(i));
            step(db, insertLink);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // Both statements must be finalized before the connection is closed, since sqlite3_close
        // refuses while any remain.
        sqlite3_finalize(insertRule);
        sqlite3_finalize(insertLink);

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    fixture.reset(); // after the timed loop
    state.SetItemsProcessed(state.iterations() * ruleCount);
}

// From a one-row write to the watched list (of `rows` rules) arriving again on the event loop.
void BM_WatchRedelivery(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    Fixture fixture;
    Database &db = *fixture.db;
    Batch batch;
    QList<Rule> rules = makeRules().mid(0, rows);
    db.rulesDao()._setWithBatch(batch, profileId, rules);
    await(db.runBatchVoid(std::move(batch)));

    // The callback captures deliveries and loop by reference. They are declared before the
    // subscription and so outlive it.
    int deliveries = 0;
    QEventLoop loop;
    WatchSubscription subscription = db.rulesDao().queryProfileCustomRules(profileId).watch([&](const QList<Rule> &) {
        ++deliveries;
        loop.quit();
    });
    // Takes the initial delivery out of the way first, so the timed loop doesn't mistake it for
    // the answer to a write.
    while (deliveries == 0)
        loop.exec();

    qint64 next = 1;
    for (auto _ : state) {
        const int before = deliveries;
        // The target becomes T1, T2 and so on, so each write really changes the row.
        Rule changed = rules.at(0).copyWith([&](Rule &r) { r.ruleTarget = QStringLiteral("T%1").arg(next++); });
        auto write = db.rulesDao().putProfileCustomRule(profileId, changed);
        // Testing the counter rather than calling exec() outright covers a list that arrives
        // before the loop is entered. The iteration ends with the delivery; the write itself isn't
        // awaited.
        while (deliveries == before)
            loop.exec();
    }
}

} // namespace

// Wall time is reported because time spent waiting in the event loop or on the disk would not show
// up as CPU time.
BENCHMARK(BM_StoreRulesThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_StoreRulesBare)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_WatchRedelivery)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
