#pragma once

// A damaged "database.sqlite" found at start: the file is kept as it is beside the new one, what
// SQLite can still read of it is copied into a new database, and profile files left without a row
// are added again, so the user is told what was kept and what was lost instead of meeting an
// error screen or an empty list.

#include <QString>

#include <optional>

class SqlConnection;

struct DatabaseRecoveryReport {
    // Where the damaged file was kept, unchanged.
    QString keptPath;
    // Rows copied into the new database.
    int profiles = 0;
    int scripts = 0;
    int rules = 0;
    int proxyGroups = 0;
    // Profile files that had no row and were added again.
    int reattached = 0;

    bool anythingRecovered() const { return profiles + scripts + rules + proxyGroups > 0; }
    bool operator==(const DatabaseRecoveryReport &) const = default;
};

namespace DatabaseRecovery {

// Looks at the database file before it is first opened. A file that SQLite cannot read or whose
// integrity check fails, or an empty file while profile files exist, is damaged: it is kept under
// "<path>.damaged-<time>" (its journals beside it), and the rows SQLite can still read, table by
// table from both ends, are copied into a new file that takes its place in one step. Rows whose
// parent row was lost are left out. Answers what was done, or none when the file is sound or
// missing. Failures other than damage (no access, a full disk) are thrown.
std::optional<DatabaseRecoveryReport> recoverIfDamaged(const QString &path, const QString &profilesDir);

// Adds a profile row for every "<id>.yaml" of the folder that has none (named after its id,
// without address, not updated automatically); answers how many. Runs on an open connection at the
// current schema.
int reattachProfileFiles(SqlConnection &connection, const QString &profilesDir);

// Removes what failed writes left in the profiles folder of a sound database: every "<id>.yaml"
// without a row (an add whose row was never stored) and the temporary files of writes that never
// replaced their target ("<id>.yaml.<random>"). Answers how many files went.
int clearLeftoverProfileFiles(SqlConnection &connection, const QString &profilesDir);

} // namespace DatabaseRecovery
