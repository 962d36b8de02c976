/*
 * Turns "proxy_groups" and "icon_records" rows into application records and back, and builds the
 * reads and writes on both tables. A group is read in two steps, row to RawProxyGroup to
 * ProxyGroup, and a row that fails on the way is left out of the list with a warning. Writing goes
 * through a companion value set that is upserted, with text order keys taken from indexing().
 * Methods that take a Batch just queue work on it, so nothing is stored until the caller runs that
 * batch. Both icon writes end in recordIcon, which also trims the history.
 */
#include "database/proxy_groups_dao.h"

#include "common/indexing.h"
#include "database/database.h"
#include "database/sql_converters.h"
#include "database/sql_worker.h"

using namespace sql_convert;

namespace {
// NULL and an empty list are different values: NULL gives an absent list, a stored empty array
// gives a present list with no members. Damaged text can throw out of the converter, so callers
// wrap this read.
std::optional<QList<QString>> optList(const SqlRow &row, int column) {
    if (row.isNull(column))
        return std::nullopt;
    return StringListConverter::fromSql(row.text(column));
}
// Inverse of optList: an absent list becomes NULL and an empty one is still written as text, so
// the difference survives a round trip.
SqlValue fromOptList(const std::optional<QList<QString>> &value) {
    return value ? SqlValue(StringListConverter::toSql(*value)) : sqlNull();
}
} // namespace

// Columns are read at `c` plus their table index, so the select must list them in table order.
// Damage is handled by column: the two lists and three integers go through the tolerant reader,
// while an unknown type throws and gives up the row.
RawProxyGroup RawProxyGroup::fromRow(const SqlRow &row, int c) {
    using T = ProxyGroupsTable;
    RawProxyGroup out;
    out.id = row.integer(c + T::id);
    // The label contains the id, so the id has to be read before this line.
    const TolerantRow cells(row, QStringLiteral("proxy group %1").arg(out.id));
    // The second lambda supplies the substitute, an absent list, so a damaged member list does not
    // cost the whole group.
    const auto list = [&](int column, const char *name) {
        return cells.field(name, [&] { return optList(row, c + column); }, [] { return std::optional<QList<QString>>(); });
    };
    out.profileId = row.optInteger(c + T::profileId);
    out.name = row.text(c + T::name);
    // No default: the caller leaves the row out.
    const QString type = row.text(c + T::type);
    try {
        out.type = GroupTypeExtension::parse(type);
    } catch (const UnimplementedError &) {
        // Callers get a format error that quotes the stored text, cut to 40 characters so that a
        // damaged cell cannot flood the warning groupFromRow writes.
        throw FormatException(QStringLiteral("unknown group type"), type.left(40));
    }
    out.proxies = list(T::proxies, "proxies");
    out.use = list(T::use, "use");
    out.url = row.optText(c + T::url);
    out.interval = cells.optInteger(c + T::interval, "interval");
    out.timeout = cells.optInteger(c + T::timeout, "timeout");
    out.maxFailedTimes = cells.optInteger(c + T::maxFailedTimes, "max_failed_times");
    out.lazy = optBool(row, c + T::lazy);
    out.disableUDP = optBool(row, c + T::disableUDP);
    out.filter = row.optText(c + T::filter);
    out.excludeFilter = row.optText(c + T::excludeFilter);
    out.excludeType = row.optText(c + T::excludeType);
    out.expectedStatus = row.optText(c + T::expectedStatus);
    out.includeAll = optBool(row, c + T::includeAll);
    out.includeAllProxies = optBool(row, c + T::includeAllProxies);
    out.includeAllProviders = optBool(row, c + T::includeAllProviders);
    out.hidden = optBool(row, c + T::hidden);
    out.icon = row.optText(c + T::icon);
    out.order = row.optText(c + T::order);
    return out;
}

IconRecord IconRecord::fromRow(const SqlRow &row, int c) {
    return IconRecord{row.text(c + IconRecords::url), row.integer(c + IconRecords::lastAccessed)};
}

// Absent values are set as NULL, not left out of the value set. The two fallbacks run in opposite
// directions: with a group of profile 7 and an argument of 9 the row gets 7, but with both a group
// key and an `order` argument the row gets the argument.
ProxyGroupsCompanion ProxyGroupsCompanionExt::toCompanion(const ProxyGroup &g, std::optional<qint64> profileId,
                                                          const std::optional<QString> &order) {
    using T = ProxyGroupsTable;
    ProxyGroupsCompanion c;
    c.set(T::id, g.id)
        .set(T::profileId, fromOptInt(g.profileId ? g.profileId : profileId))
        .set(T::name, g.name)
        .set(T::type, GroupTypeExtension::value(g.type))
        .set(T::proxies, fromOptList(g.proxies))
        .set(T::use, fromOptList(g.use))
        .set(T::url, fromOptText(g.url))
        .set(T::interval, fromOptInt(g.interval))
        .set(T::timeout, fromOptInt(g.timeout))
        .set(T::maxFailedTimes, fromOptInt(g.maxFailedTimes))
        .set(T::lazy, fromOptBool(g.lazy))
        .set(T::disableUDP, fromOptBool(g.disableUDP))
        .set(T::filter, fromOptText(g.filter))
        .set(T::excludeFilter, fromOptText(g.excludeFilter))
        .set(T::excludeType, fromOptText(g.excludeType))
        .set(T::expectedStatus, fromOptText(g.expectedStatus))
        .set(T::includeAll, fromOptBool(g.includeAll))
        .set(T::includeAllProxies, fromOptBool(g.includeAllProxies))
        .set(T::includeAllProviders, fromOptBool(g.includeAllProviders))
        .set(T::hidden, fromOptBool(g.hidden))
        .set(T::icon, fromOptText(g.icon))
        .set(T::order, fromOptText(order ? order : g.order));
    return c;
}

ProxyGroup RawProxyGroupExt::toProxyGroup(const RawProxyGroup &r) {
    // Designated initializers must follow the member order of ProxyGroup, which differs from the
    // column order. A field left out here would compile and silently keep its default.
    return ProxyGroup{.profileId = r.profileId,
                      .id = r.id,
                      .name = r.name,
                      .type = r.type,
                      .proxies = r.proxies,
                      .use = r.use,
                      .interval = r.interval,
                      .lazy = r.lazy,
                      .disableUDP = r.disableUDP,
                      .url = r.url,
                      .timeout = r.timeout,
                      .maxFailedTimes = r.maxFailedTimes,
                      .filter = r.filter,
                      .excludeFilter = r.excludeFilter,
                      .excludeType = r.excludeType,
                      .expectedStatus = r.expectedStatus,
                      .includeAll = r.includeAll,
                      .includeAllProxies = r.includeAllProxies,
                      .includeAllProviders = r.includeAllProviders,
                      .hidden = r.hidden,
                      .icon = r.icon,
                      .order = r.order};
}

namespace {
const TableDef &groups() { return ProxyGroupsTable::def(); }
// A group whose type cannot be read is skipped with a warning; the other groups stay readable.
std::optional<ProxyGroup> groupFromRow(const SqlRow &row) {
    try {
        // Reads from column 0, as does the id in the warning below, so the select must start with
        // the group's columns.
        return RawProxyGroupExt::toProxyGroup(RawProxyGroup::fromRow(row));
    } catch (...) {
        SqlWorker::warn(QStringLiteral("Skipped damaged proxy group %1: %2")
                            .arg(row.integer(ProxyGroupsTable::id))
                            .arg(compactError(std::current_exception())));
        return std::nullopt;
    }
}
} // namespace

// Keys are text and sort as text. Groups with equal keys have no second sort column, so their
// relative order is not defined.
Query<QList<ProxyGroup>> ProxyGroupsDao::query(qint64 profileId) const {
    return _database.query<QList<ProxyGroup>>(
        {groups().name()},
        tolerantListReader<ProxyGroup>({QStringLiteral("SELECT ") + groups().columnList()
                                    + QStringLiteral(" FROM \"proxy_groups\" WHERE \"profile_id\" = ?"
                                                     " ORDER BY \"order\" ASC NULLS LAST"),
                                {profileId}},
                               groupFromRow));
}

// Rows are counted without being decoded, so a group that query skips as damaged is still counted
// here.
Query<std::optional<qint64>> ProxyGroupsDao::count(qint64 profileId) const {
    return TableInfoExt::countQuery(_database, {groups().name()},
                                    {QStringLiteral("\"proxy_groups\" WHERE \"profile_id\" = ?"), {profileId}});
}

// The whole group is upserted, not just its key, so the other columns take the values in `group`
// too. `profileId` applies when the group carries none of its own.
QCoro::Task<qint64> ProxyGroupsDao::order(qint64 profileId, const QString &order, const ProxyGroup &group) {
    return TableInfoExt::put(_database, ProxyGroupsCompanionExt::toCompanion(group, profileId, order));
}

// The work happens when the batch runs, on the lists as stored at that moment; the arguments are
// captured by value because the step outlives this call. Just "proxies" is rewritten: rule targets
// with the same name are handled by RulesDao::renameCustomRuleTargetWithBatch.
void ProxyGroupsDao::renameProxiesWithBatch(Batch &batch, qint64 profileId, const QString &name,
                                            const QString &previous) const {
    // The member lists are JSON arrays: rewrite whole elements, so a name that contains the
    // previous one (or its quoted form) is never touched.
    batch.addStep([profileId, name, previous](SqlConnection &connection) {
        // Changes are collected first and written after the select has finished, so the table is
        // not updated while it is being read.
        QList<std::pair<qint64, QList<QString>>> changed;
        connection.select(QStringLiteral("SELECT \"id\", \"proxies\" FROM \"proxy_groups\""
                                         " WHERE \"profile_id\" = ? AND \"proxies\" IS NOT NULL"),
                          {profileId}, [&](const SqlRow &row) {
                              // A damaged member list is left as it is.
                              QList<QString> members;
                              try {
                                  members = StringListConverter::fromSql(row.text(1));
                              } catch (...) {
                                  SqlWorker::warn(QStringLiteral("Skipped damaged proxy group %1 in a rename: %2")
                                                      .arg(row.integer(0))
                                                      .arg(compactError(std::current_exception())));
                                  // Leaves the callback for this row; the select goes on with the
                                  // next one.
                                  return;
                              }
                              bool touched = false;
                              for (QString &member : members) {
                                  // Whole, case-sensitive match. Renaming "HK" to "Asia" turns
                                  // ["HK", "HK 1", "HK"] into ["Asia", "HK 1", "Asia"].
                                  if (member == previous) {
                                      member = name;
                                      touched = true;
                                  }
                              }
                              // Groups without the member are not written and do not count in the
                              // result.
                              if (touched)
                                  changed.append({row.integer(0), members});
                          });
        for (const auto &[id, members] : changed)
            connection.execute(QStringLiteral("UPDATE \"proxy_groups\" SET \"proxies\" = ? WHERE \"id\" = ?"),
                               {StringListConverter::toSql(members), id});
        // The results of the single updates are dropped, so the step reports the number of
        // rewritten groups itself; renameProxies hands that number on.
        return SqlResult{static_cast<qint64>(changed.size()), 0};
    });
}

QCoro::Task<qint64> ProxyGroupsDao::renameProxies(qint64 profileId, const QString &name, const QString &previous) {
    Batch batch;
    renameProxiesWithBatch(batch, profileId, name, previous);
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::changesOf);
}

// Adds or overwrites and deletes nothing: stored groups that are not in the list keep their rows
// and their old keys. An empty list queues no writes.
void ProxyGroupsDao::putAllWithBatch(Batch &batch, const QList<ProxyGroup> &list) const {
    // One key sequence covers the whole list even if it mixes profiles. For groups of profiles 1,
    // 2, 1 the keys k0 < k1 < k2 leave profile 1 with k0 and k2, still in list order.
    const QStringList keys = indexing().generateNKeysBetween(static_cast<int>(list.size()));
    batch.reserve(static_cast<std::size_t>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        batch.upsert(ProxyGroupsCompanionExt::toCompanion(list.at(i), std::nullopt, keys.at(i)));
}

void ProxyGroupsDao::setAllWithBatch(qint64 profileId, Batch &batch, const QList<ProxyGroup> &list) const {
    const QStringList keys = indexing().generateNKeysBetween(static_cast<int>(list.size()));
    QList<ProxyGroupsCompanion> companions;
    companions.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        companions.append(ProxyGroupsCompanionExt::toCompanion(list.at(i), profileId, keys.at(i)));
    // The filter limits the replacement to this profile's rows, so an empty list leaves the
    // profile without groups and other profiles untouched.
    TableInfoExt::setAll(batch, companions, SqlFilter::equals(QStringLiteral("profile_id"), profileId), true);
}

namespace {
// The keyword as a literal inside a LIKE pattern: its own %, _ and \ match only themselves.
QString likeEscaped(const QString &keyword) {
    QString escaped;
    escaped.reserve(keyword.size());
    for (const QChar c : keyword) {
        // The backslash is escaped as well, since it is the escape character itself: 50%_a becomes
        // 50\%\_a. This works together with the ESCAPE clause in iconQuery; changing one requires
        // changing the other.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

Query<QList<IconRecord>> iconQuery(Database &database, const QString &keyword) {
    // The keyword is bound between two % signs, so it matches anywhere in the address. An empty
    // keyword gives %%, which matches every recorded address.
    SqlStatement statement{QStringLiteral("SELECT ") + IconRecords::def().columnList()
                               + QStringLiteral(" FROM \"icon_records\" WHERE \"url\" LIKE ? ESCAPE '\\'"
                                                " ORDER BY \"last_accessed\" DESC"),
                           {QString(QLatin1Char('%') + likeEscaped(keyword) + QLatin1Char('%'))}};
    return database.query<QList<IconRecord>>(
        {IconRecords::def().name()},
        listReader<IconRecord>(std::move(statement), [](const SqlRow &row) { return IconRecord::fromRow(row); }));
}
} // namespace

QCoro::Task<QList<IconRecord>> IconRecordsDao::query(const QString &keyword) {
    return iconQuery(_database, keyword).get();
}

namespace {
// Upsert of the address with the time, then eviction of the least recently used beyond the limit.
SqlResult recordIcon(SqlConnection &connection, const QString &url, qint64 now) {
    IconRecordsCompanion companion;
    companion.set(IconRecords::url, url).set(IconRecords::lastAccessed, now);
    const SqlStatement upsert = companion.upsert();
    // This result is the one returned; the outcome of a later eviction is not reported.
    const SqlResult result = connection.execute(upsert.sql, upsert.binds);
    // Counted after the upsert so that a new address is included, while one already recorded
    // leaves the count unchanged.
    qint64 count = 0;
    connection.select(QStringLiteral("SELECT COUNT(*) FROM \"icon_records\""), {},
                      [&](const SqlRow &row) { count = row.optInteger(0).value_or(0); });
    // With 1000 rows stored, a new address makes 1001 and the one oldest row goes. Using a
    // recorded address again keeps 1000 and deletes nothing.
    if (count > IconRecordsDao::maxRecords)
        connection.execute(QStringLiteral("DELETE FROM \"icon_records\" WHERE \"url\" IN (SELECT \"url\" FROM"
                                          " \"icon_records\" ORDER BY \"last_accessed\" ASC LIMIT ?)"),
                           {count - IconRecordsDao::maxRecords});
    return result;
}
} // namespace

void IconRecordsDao::putWithBatch(Batch &batch, const QString &url) const {
    // The time is taken when the step is queued, not when the batch runs, so a late batch still
    // records the moment of use.
    const qint64 now = _clock.now().toMSecsSinceEpoch();
    batch.addStep([url, now](SqlConnection &connection) { return recordIcon(connection, url, now); });
}

QCoro::Task<void> IconRecordsDao::put(const QString &url) {
    Batch batch;
    putWithBatch(batch, url);
    return _database.runBatchVoid(std::move(batch));
}

QCoro::Task<void> IconRecordsDao::putIfAbsent(const QString &url) {
    const qint64 now = _clock.now().toMSecsSinceEpoch();
    Batch batch;
    batch.addStep([url, now](SqlConnection &connection) {
        // Lookup and write share one step on the same connection, so the decision rests on the
        // table as it is when the batch runs. A known address yields an empty result and keeps its
        // time.
        bool known = false;
        connection.select(QStringLiteral("SELECT 1 FROM \"icon_records\" WHERE \"url\" = ?"), {url},
                          [&](const SqlRow &) { known = true; });
        return known ? SqlResult{} : recordIcon(connection, url, now);
    });
    return _database.runBatchVoid(std::move(batch));
}

// Counterpart of the OSTREL_RECORD_EXTERN lines in the header; a record declared there needs its
// line here.
OSTREL_RECORD_INSTANTIATE(RawProxyGroup);
OSTREL_RECORD_INSTANTIATE(IconRecord);
