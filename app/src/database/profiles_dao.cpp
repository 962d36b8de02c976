/*
 * Converts profiles and scripts between database rows, raw records and model objects, and builds
 * the statements that read and write their tables. A read goes from the row through fromRow() to
 * toProfile() or toScript(), with a fallback value beside the reader of most cells that need
 * decoding. A write goes through toCompanion() into an upsert on a Batch. The methods ending in
 * WithBatch only append to the caller's batch, so several changes can be run together, while
 * putAll(), setAll() and remove() fill a batch of their own and hand it to the database.
 */
#include "database/profiles_dao.h"

#include "database/database.h"
#include "database/sql_converters.h"
#include "database/sql_worker.h"

#include <limits>

using namespace sql_convert;

namespace {

using namespace std::chrono_literals;

// Whole seconds of a date between the years 1 and 9999; anything else is damaged.
std::optional<QDateTime> storedDate(const SqlRow &row, int column) {
    // NULL is a valid "no date" and gives an empty result; a number out of range throws instead,
    // so that the caller's fallback applies.
    const std::optional<qint64> seconds = storedInteger(row, column);
    if (!seconds)
        return std::nullopt;
    // Both limits are seconds since 1970 and are themselves allowed. A time stored in milliseconds
    // by mistake, such as 1700000000000, lies above the upper limit and is refused.
    if (*seconds < -62135596800 || *seconds > 253402300799)
        throw FormatException(QStringLiteral("stored date is out of range"), QString::number(*seconds));
    return toDateTime(*seconds);
}

// The update interval in milliseconds: not negative, and small enough for microseconds.
qint64 storedInterval(const SqlRow &row, int column) {
    const std::optional<qint64> millis = storedInteger(row, column);
    // The interval later becomes a count of microseconds, a thousand times larger, so the limit is
    // 9223372036854775 ms; one more would overflow 64 bits. NULL is refused as well, because a
    // profile must have an interval.
    if (!millis || *millis < 0 || *millis > std::numeric_limits<qint64>::max() / 1000)
        throw FormatException(QStringLiteral("stored interval is out of range"),
                              millis ? QString::number(*millis) : QStringLiteral("NULL"));
    return *millis;
}

} // namespace

// `c` is the position of the record's first column in the row, and the table's column constants
// are added to it, so the columns must be selected in the table's order.
RawProfile RawProfile::fromRow(const SqlRow &row, int c) {
    RawProfile out;
    // The id is read first and without a fallback: it names the record for the tolerant reads
    // below, and no default could stand in for it.
    out.id = row.integer(c + ProfilesTable::id);
    const TolerantRow cells(row, QStringLiteral("profile %1").arg(out.id));
    out.label = row.text(c + ProfilesTable::label);
    out.currentGroupName = row.optText(c + ProfilesTable::currentGroupName);
    out.url = row.text(c + ProfilesTable::url);
    // A damaged date becomes "no date", the same as a stored NULL.
    out.lastUpdateDate = cells.field("last_update_date", [&] { return storedDate(row, c + ProfilesTable::lastUpdateDate); },
                                     [] { return std::optional<QDateTime>(); });
    out.overwriteType = cells.field("overwrite_type",
                                    [&] { return toEnum<OverwriteType>(row.text(c + ProfilesTable::overwriteType)); },
                                    [] { return OverwriteType::standard; });
    out.scriptId = cells.optInteger(c + ProfilesTable::scriptId, "script_id");
    out.matchTarget = row.optText(c + ProfilesTable::matchTarget);
    // The interval of a new profile: one day.
    out.autoUpdateDurationMillis = cells.field(
        "auto_update_duration_millis", [&] { return storedInterval(row, c + ProfilesTable::autoUpdateDurationMillis); },
        [] { return qint64(std::chrono::milliseconds(24h).count()); });
    out.subscriptionInfo = cells.field(
        "subscription_info",
        [&] { return SubscriptionInfoConverter::fromSql(row.optText(c + ProfilesTable::subscriptionInfo)); },
        [] { return std::optional<SubscriptionInfo>(); });
    // NULL counts as on, 0 as off and any other integer as on; a cell that cannot be read falls
    // back to on.
    out.autoUpdate = cells.field("auto_update", [&] { return storedInteger(row, c + ProfilesTable::autoUpdate).value_or(1) != 0; },
                                 [] { return true; });
    out.selectedMap = cells.field("selected_map",
                                  [&] { return StringMapConverter::fromSql(row.text(c + ProfilesTable::selectedMap)); },
                                  [] { return OrderedMap<QString, QString>(); });
    out.unfoldSet = cells.field("unfold_set", [&] { return StringSetConverter::fromSql(row.text(c + ProfilesTable::unfoldSet)); },
                                [] { return OrderedSet<QString>(); });
    out.order = cells.optInteger(c + ProfilesTable::order, "order");
    return out;
}

RawScript RawScript::fromRow(const SqlRow &row, int c) {
    const qint64 id = row.integer(c + ScriptsTable::id);
    const TolerantRow cells(row, QStringLiteral("script %1").arg(id));
    // The braces fill the fields by position, so the values must stay in the order in which
    // RawScript declares them.
    return RawScript{id, row.text(c + ScriptsTable::label),
                     cells.field("last_update_time",
                                 [&] {
                                     // A script must have a date, so NULL is turned into an error
                                     // here and ends in the same fallback as a damaged value:
                                     // second 0, the start of 1970.
                                     const auto date = storedDate(row, c + ScriptsTable::lastUpdateTime);
                                     if (!date)
                                         throw FormatException(QStringLiteral("stored date is missing"));
                                     return *date;
                                 },
                                 [] { return toDateTime(0); })};
}

// `order`, when given, replaces the profile's own order; setAllWithBatch() uses this to number a
// whole list.
ProfilesCompanion ProfilesCompanionExt::toCompanion(const Profile &p, std::optional<qint64> order) {
    ProfilesCompanion c;
    // Absent optional values are written as NULL, so an upsert also clears what was stored before.
    // The interval goes from microseconds to whole milliseconds: one day is 86400000000 / 1000 =
    // 86400000, and a remainder below one millisecond is dropped. The test on `order` asks whether
    // a value is present, so a given 0 counts and is not replaced by p.order.
    c.set(ProfilesTable::id, p.id)
        .set(ProfilesTable::label, p.label)
        .set(ProfilesTable::currentGroupName, fromOptText(p.currentGroupName))
        .set(ProfilesTable::url, p.url)
        .set(ProfilesTable::lastUpdateDate, p.lastUpdateDate ? fromDateTime(*p.lastUpdateDate) : sqlNull())
        .set(ProfilesTable::overwriteType, fromEnum(p.overwriteType))
        .set(ProfilesTable::scriptId, fromOptInt(p.scriptId))
        .set(ProfilesTable::matchTarget, fromOptText(p.matchTarget))
        .set(ProfilesTable::autoUpdateDurationMillis, static_cast<qint64>(p.autoUpdateDuration.count() / 1000))
        .set(ProfilesTable::subscriptionInfo, SubscriptionInfoConverter::toSql(p.subscriptionInfo))
        .set(ProfilesTable::autoUpdate, fromBool(p.autoUpdate))
        .set(ProfilesTable::selectedMap, StringMapConverter::toSql(p.selectedMap))
        .set(ProfilesTable::unfoldSet, StringSetConverter::toSql(p.unfoldSet))
        .set(ProfilesTable::order, fromOptInt(order ? order : p.order));
    return c;
}

// Designated initialisers must follow the order in which Profile declares its fields, so moving a
// field there means moving it here. The milliseconds widen to the finer unit of the profile
// without loss, within the range that storedInterval() checked.
Profile RawProfilExt::toProfile(const RawProfile &r) {
    return Profile{
        .id = r.id,
        .label = r.label,
        .currentGroupName = r.currentGroupName,
        .url = r.url,
        .lastUpdateDate = r.lastUpdateDate,
        .autoUpdateDuration = std::chrono::milliseconds(r.autoUpdateDurationMillis),
        .subscriptionInfo = r.subscriptionInfo,
        .autoUpdate = r.autoUpdate,
        .selectedMap = r.selectedMap,
        .unfoldSet = r.unfoldSet,
        .overwriteType = r.overwriteType,
        .scriptId = r.scriptId,
        .matchTarget = r.matchTarget,
        .order = r.order,
    };
}

// Unlike a profile's last update, the script's time is not optional, so there is no NULL case
// here.
ScriptsCompanion ScriptsCompanionExt::toCompanion(const Script &script) {
    ScriptsCompanion c;
    c.set(ScriptsTable::id, script.id)
        .set(ScriptsTable::label, script.label)
        .set(ScriptsTable::lastUpdateTime, fromDateTime(script.lastUpdateTime));
    return c;
}

Script RawScriptExt::toScript(const RawScript &row) {
    return Script{.id = row.id, .label = row.label, .lastUpdateTime = row.lastUpdateTime};
}

namespace {
const TableDef &profiles() { return ProfilesTable::def(); }
// Columns are named from the table definition instead of "*", because fromRow() reads them by
// position and must not depend on the column order in the database file.
QString selectProfiles() {
    return QStringLiteral("SELECT ") + profiles().columnList() + QStringLiteral(" FROM \"profiles\"");
}
Profile profileFromRow(const SqlRow &row) { return RawProfilExt::toProfile(RawProfile::fromRow(row)); }
Script scriptFromRow(const SqlRow &row) { return RawScriptExt::toScript(RawScript::fromRow(row)); }
} // namespace

// Rows without an order come after all numbered ones, and the id settles ties. Ids 5, 3 and 9 with
// orders 1, NULL and 0 are listed as 9, 5, 3. The quotes around "order" are needed because it is
// an SQL keyword.
Query<QList<Profile>> ProfilesDao::query() const {
    return _database.query<QList<Profile>>(
        {profiles().name()},
        listReader<Profile>({selectProfiles() + QStringLiteral(" ORDER BY \"order\" ASC NULLS LAST, \"id\" ASC"), {}},
                            profileFromRow));
}

// The id is bound to the placeholder and is not part of the statement text.
Query<std::optional<Profile>> ProfilesDao::queryById(qint64 id) const {
    return _database.query<std::optional<Profile>>(
        {profiles().name()},
        singleReader<Profile>({selectProfiles() + QStringLiteral(" WHERE \"id\" = ? LIMIT 1"), {id}}, profileFromRow));
}

// This is a plain function that returns the database's task. The batch is filled before the return
// and moved into the call, so the task refers neither to `companions` nor to a local variable.
QCoro::Task<void> ProfilesDao::putAll(const QList<ProfilesCompanion> &companions) {
    Batch batch;
    putAllWithBatch(batch, companions);
    return _database.runBatchVoid(std::move(batch));
}

// Adds or updates the given rows and leaves all others alone; use setAllWithBatch() to drop those
// not listed.
void ProfilesDao::putAllWithBatch(Batch &batch, const QList<ProfilesCompanion> &companions) const {
    batch.reserve(static_cast<std::size_t>(companions.size()));
    for (const auto &companion : companions)
        batch.upsert(companion);
}

// Makes the table match the list: listed profiles are written, the others removed.
QCoro::Task<void> ProfilesDao::setAll(const QList<Profile> &list) {
    Batch batch;
    setAllWithBatch(batch, list);
    return _database.runBatchVoid(std::move(batch));
}

// The position in the list becomes the stored order, whatever order the profiles carry. With 3, 5
// and 7 stored and the list 7, 3, profile 7 gets order 0, profile 3 gets order 1, and 5 is
// removed.
void ProfilesDao::setAllWithBatch(Batch &batch, const QList<Profile> &list) const {
    QList<qint64> ids;
    QList<ProfilesCompanion> companions;
    ids.reserve(list.size());
    companions.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        ids.append(list.at(i).id);
        companions.append(ProfilesCompanionExt::toCompanion(list.at(i), static_cast<qint64>(i)));
    }
    putAllWithBatch(batch, companions);
    removeWithBatch(batch, SqlFilter::notInIntegers(QStringLiteral("id"), ids));
}

// Goes through removeWithBatch() and not a bare delete, so that the rules are tidied in the same
// batch.
QCoro::Task<void> ProfilesDao::remove(qint64 id) {
    Batch batch;
    removeWithBatch(batch, SqlFilter::equals(QStringLiteral("id"), id));
    return _database.runBatchVoid(std::move(batch));
}

// The rules step is queued behind the profile delete because it has to work on what is left after
// it. Delete profiles through this method, or that step is missed.
void ProfilesDao::removeWithBatch(Batch &batch, const SqlFilter &filter) const {
    batch.add(TableInfoExt::removeStatement<ProfilesTable>(filter));
    _database.rulesDao().deleteUnlinkedWithBatch(batch);
}

// The statement has no ORDER BY, so the order of the scripts is not fixed; a caller that needs one
// must sort.
Query<QList<Script>> ScriptsDao::query() const {
    return _database.query<QList<Script>>(
        {ScriptsTable::def().name()},
        listReader<Script>({QStringLiteral("SELECT ") + ScriptsTable::def().columnList() + QStringLiteral(" FROM \"scripts\""), {}},
                           scriptFromRow));
}

Query<std::optional<Script>> ScriptsDao::get(qint64 id) const {
    return _database.query<std::optional<Script>>(
        {ScriptsTable::def().name()},
        singleReader<Script>({QStringLiteral("SELECT ") + ScriptsTable::def().columnList()
                                  + QStringLiteral(" FROM \"scripts\" WHERE \"id\" = ?"),
                              {id}},
                             scriptFromRow));
}

// Nothing is stored until the caller runs the batch, and scripts not in the list stay as they are.
void ScriptsDao::putAllWithBatch(Batch &batch, const QList<Script> &scripts) const {
    batch.reserve(static_cast<std::size_t>(scripts.size()));
    for (const Script &script : scripts)
        batch.upsert(ScriptsCompanionExt::toCompanion(script));
}

OSTREL_RECORD_INSTANTIATE(RawProfile);
OSTREL_RECORD_INSTANTIATE(RawScript);
