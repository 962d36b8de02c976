#include "database/profiles_dao.h"

#include "database/database.h"
#include "database/sql_converters.h"

using namespace sql_convert;

RawProfile RawProfile::fromRow(const SqlRow &row, int c) {
    RawProfile out;
    out.id = row.integer(c + ProfilesTable::id);
    out.label = row.text(c + ProfilesTable::label);
    out.currentGroupName = row.optText(c + ProfilesTable::currentGroupName);
    out.url = row.text(c + ProfilesTable::url);
    if (const auto date = row.optInteger(c + ProfilesTable::lastUpdateDate))
        out.lastUpdateDate = toDateTime(*date);
    out.overwriteType = toEnum<OverwriteType>(row.text(c + ProfilesTable::overwriteType));
    out.scriptId = row.optInteger(c + ProfilesTable::scriptId);
    out.matchTarget = row.optText(c + ProfilesTable::matchTarget);
    out.autoUpdateDurationMillis = row.integer(c + ProfilesTable::autoUpdateDurationMillis);
    out.subscriptionInfo = SubscriptionInfoConverter::fromSql(row.optText(c + ProfilesTable::subscriptionInfo));
    out.autoUpdate = row.integer(c + ProfilesTable::autoUpdate) != 0;
    out.selectedMap = StringMapConverter::fromSql(row.text(c + ProfilesTable::selectedMap));
    out.unfoldSet = StringSetConverter::fromSql(row.text(c + ProfilesTable::unfoldSet));
    out.order = row.optInteger(c + ProfilesTable::order);
    return out;
}

RawScript RawScript::fromRow(const SqlRow &row, int c) {
    return RawScript{row.integer(c + ScriptsTable::id), row.text(c + ScriptsTable::label),
                     toDateTime(row.integer(c + ScriptsTable::lastUpdateTime))};
}

ProfilesCompanion ProfilesCompanionExt::toCompanion(const Profile &p, std::optional<qint64> order) {
    ProfilesCompanion c;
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
QString selectProfiles() {
    return QStringLiteral("SELECT ") + profiles().columnList() + QStringLiteral(" FROM \"profiles\"");
}
Profile profileFromRow(const SqlRow &row) { return RawProfilExt::toProfile(RawProfile::fromRow(row)); }
Script scriptFromRow(const SqlRow &row) { return RawScriptExt::toScript(RawScript::fromRow(row)); }
} // namespace

Query<QList<Profile>> ProfilesDao::query() const {
    return _database.query<QList<Profile>>(
        {profiles().name()},
        listReader<Profile>({selectProfiles() + QStringLiteral(" ORDER BY \"order\" ASC NULLS LAST, \"id\" ASC"), {}},
                            profileFromRow));
}

Query<std::optional<Profile>> ProfilesDao::queryById(qint64 id) const {
    return _database.query<std::optional<Profile>>(
        {profiles().name()},
        singleReader<Profile>({selectProfiles() + QStringLiteral(" WHERE \"id\" = ? LIMIT 1"), {id}}, profileFromRow));
}

QCoro::Task<void> ProfilesDao::putAll(const QList<ProfilesCompanion> &companions) {
    Batch batch;
    putAllWithBatch(batch, companions);
    return _database.runBatchVoid(std::move(batch));
}

void ProfilesDao::putAllWithBatch(Batch &batch, const QList<ProfilesCompanion> &companions) const {
    batch.reserve(static_cast<std::size_t>(companions.size()));
    for (const auto &companion : companions)
        batch.upsert(companion);
}

QCoro::Task<void> ProfilesDao::setAll(const QList<Profile> &list) {
    Batch batch;
    setAllWithBatch(batch, list);
    return _database.runBatchVoid(std::move(batch));
}

void ProfilesDao::setAllWithBatch(Batch &batch, const QList<Profile> &list) const {
    QList<qint64> ids;
    QList<ProfilesCompanion> companions;
    ids.reserve(list.size());
    companions.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        ids.append(list.at(i).id);
        companions.append(ProfilesCompanionExt::toCompanion(list.at(i), static_cast<qint64>(i)));
    }
    TableInfoExt::setAll(batch, companions, SqlFilter::notInIntegers(QStringLiteral("id"), ids), false);
}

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

void ScriptsDao::putAllWithBatch(Batch &batch, const QList<Script> &scripts) const {
    batch.reserve(static_cast<std::size_t>(scripts.size()));
    for (const Script &script : scripts)
        batch.upsert(ScriptsCompanionExt::toCompanion(script));
}
