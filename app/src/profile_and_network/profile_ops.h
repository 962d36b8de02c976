#pragma once

// Files of profiles and scripts: downloading a subscription again, and saving a new profile file
// only after the proxy core has accepted it.

#include "profile_and_network/request.h"
#include "models/profile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// Checks a candidate profile file at the given path: answers the error text, empty when the file
// is acceptable. The callers pass the core controller's configuration test.
using ProfileFileCheck = std::function<QCoro::Task<QString>(const QString &path)>;

namespace ProfileExtension {

// The path of the profile's file in the profiles directory. Nothing is created: a missing file
// stays missing until it is fetched, so that the next setup downloads it again.
QString file(const Profile &profile);

// Writes the content to a fresh temporary file, checks it, and only when the check answers
// nothing replaces the profile's file with it atomically. The temporary file is removed in every
// case. A rejected file fails with a MessageException carrying the check's answer. Gives the
// profile with lastUpdateDate now; storing it is the caller's task.
QCoro::Task<Profile> saveFile(Profile profile, QByteArray content, ProfileFileCheck check);

// Downloads the profile's URL again: the label stays when it has one, else the server's file name
// or the id; the subscription figures come from "subscription-userinfo". Then saveFile. Fails,
// leaving the stored profile and its file as they were, when the download fails, a header appears
// more than once, or the file is rejected. The control follows and cancels the download.
QCoro::Task<Profile> update(Profile profile, ProfileFileCheck check, Request *request = nullptr,
                            DownloadControl control = {});

// The results of a download (update) joined onto the profile as it is stored now: its subscription
// figures and last update, and the downloaded label when the entry has none. Everything else (a
// proxy picked, a label edited while the download ran) stays as the entry has it.
Profile mergeUpdate(const Profile &entry, const Profile &updated);

// Fetches the profile again when its file is missing and it has a URL; absent otherwise.
QCoro::Task<std::optional<Profile>> checkAndUpdateAndCopy(Profile profile, ProfileFileCheck check,
                                                          Request *request = nullptr);

} // namespace ProfileExtension

namespace ScriptExt {

// The largest script file read.
inline constexpr qint64 sizeLimit = 16LL * 1024 * 1024;

QString path(const Script &script);
// The script's text, or absent when its file does not exist; a file that is no regular file of at
// most sizeLimit bytes fails with FileSystemException.
std::optional<QString> content(const Script &script);
// Writes the text (creating the file and its directories) and gives the script updated now.
Script save(const Script &script, const QString &text);

} // namespace ScriptExt
