#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Small geo databases for tests and benchmarks, written in the real formats: MaxMind DB files
// through tools/geodata/write_mmdb.pl, the ".dat" lists through the protocol-buffer classes.
namespace GeoFixtures {

// kind "country" with lines "first,last,CC", or "asn" with lines "first,last,NUMBER".
// Answers the empty text, or the writer's complaint.
QString writeMmdb(const QString &kind, const QString &path, const QStringList &csvLines);

struct CidrList {
    QString code;
    QStringList cidrs;  // "127.0.0.0/8", "2001:db8::/32"
};
QByteArray geoIpDat(const QList<CidrList> &lists);

struct SiteEntry {
    QString kind;  // "domain", "full", "keyword" or "regexp"
    QString value;
    QStringList attributes;
};
struct SiteCategory {
    QString code;
    QList<SiteEntry> entries;
};
QByteArray geoSiteDat(const QList<SiteCategory> &categories);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace GeoFixtures
