#pragma once

// The final core configuration: the profile's parsed map, its overrides and the application's
// patch merged into one YAML text, in the profile's key order followed by the keys added here.

#include "common/json.h"
#include "models/view_state.h"

#include <QByteArrayView>
#include <QString>

#include <utility>

#include <qcoro/qcorotask.h>

// (digest, text): the MD5 of the text's UTF-8 bytes as 32 lower-case hex digits, and the text.
using RealProfile = std::pair<QString, QString>;

// Builds the final configuration in a background worker on a copy of the state.
QCoro::Task<RealProfile> makeRealProfileTask(MakeRealProfileState state);

// The worker body: the merged map, encoded and digested. Its only outside effect is moving
// provider files left under their older names.
RealProfile makeRealProfile(MakeRealProfileState state);

// The merged map itself, before encoding.
Json makeRealConfig(MakeRealProfileState state);

// Lower-case hexadecimal MD5 of bytes (texts as UTF-8).
QString md5Hex(QByteArrayView bytes);

// Where the core keeps an external provider of a profile: <profilesPath>/providers/<profile id>/
// <typeDir>/<MD5 of identity>. The name is a digest, so no provider name or URL leads elsewhere.
QString providerFilePath(const QString &profilesPath, qint64 profileId, const QString &typeDir,
                         const QString &identity);
