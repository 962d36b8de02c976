#pragma once

#include "models/dravo_config.h"
#include "models/profile.h"
#include "providers/state/database_cells.h"

// Values derived from the profile list and the core: one profile, its override type and its
// configuration as the core parsed it.

// One profile by id, or absent (also for an absent id).
extern const Family<std::optional<Profile>, void, std::optional<qint64>> profileProvider;
// The profile's override type; standard when the profile or its type is absent.
extern const Family<OverwriteType, void, std::optional<qint64>> overwriteTypeProvider;
// The profile file as the core parsed it. Read again only when the cell is discarded and used anew.
extern const Family<AsyncValue<DravoConfig>, void, qint64> dravoConfigProvider;
