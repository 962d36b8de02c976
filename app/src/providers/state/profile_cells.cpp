/*
 * Derives per-profile values from the profile list and asks the core for a profile's parsed
 * configuration. The override type builds on the single-profile cell, which in turn watches the
 * list, while the configuration is requested once per build and watches nothing.
 */
#include "providers/state/profile_cells.h"

#include "profile_and_network/background_tasks.h"
#include "providers/core_handler.h"

const Family<std::optional<Profile>, void, std::optional<qint64>> profileProvider =
    derivedFamily<std::optional<Profile>, std::optional<qint64>>(
        "profileProvider", Lifetime::autoDispose, [](Ref &ref, const std::optional<qint64> &id) {
            return ref.watch(profilesProvider,
                             [id](const QList<Profile> &profiles) { return ProfilesExt::getProfile(profiles, id); });
        });

const Family<OverwriteType, void, std::optional<qint64>> overwriteTypeProvider =
    derivedFamily<OverwriteType, std::optional<qint64>>(
        "overwriteTypeProvider", Lifetime::autoDispose, [](Ref &ref, const std::optional<qint64> &id) {
            return ref.watch(profileProvider(id), [](const std::optional<Profile> &profile) {
                return profile ? profile->overwriteType : OverwriteType::standard;
            });
        });

namespace {

QCoro::Task<DravoConfig> loadDravoConfig(Ref ref, qint64 profileId) {
    // Taken before the first wait, so it belongs to this build and tells after the core's answer
    // whether the build still counts.
    const LiveToken token = ref.buildToken();
    CoreHandler *core = ref.read(coreHandlerProvider);
    QCoro::Task<Json> request = core->getConfig(profileId);
    Json map = co_await std::move(request);
    // A build that ended during the request skips the parse; the empty configuration merely
    // completes the task.
    if (!token.isLive())
        co_return DravoConfig{};
    QCoro::Task<DravoConfig> parse = dravoConfigTask(std::move(map));
    DravoConfig config = co_await std::move(parse);
    co_return config;
}

} // namespace

const Family<AsyncValue<DravoConfig>, void, qint64> dravoConfigProvider = asyncFamily<DravoConfig, qint64>(
    "dravoConfigProvider", Lifetime::autoDispose,
    [](Ref &ref, const qint64 &profileId) -> AsyncBuild<DravoConfig> { return loadDravoConfig(ref, profileId); });
