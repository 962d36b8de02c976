/*
 * Builds small geodata files for tests: MMDB databases through a Perl script, and IP and site
 * lists as serialized protobuf messages. The list builders return bytes and leave storing them to
 * the caller, for which the plain file helpers at the end can serve.
 */
#include "geo_fixtures.h"

#include "geodata.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>

namespace GeoFixtures {

QString writeMmdb(const QString &kind, const QString &path, const QStringList &csvLines) {
    // The temporary file is removed when this function returns, so the script has to finish before
    // then.
    QTemporaryFile csv(QDir::tempPath() + QStringLiteral("/geo-fixture-XXXXXX.csv"));
    if (!csv.open())
        return QStringLiteral("cannot write a temporary file");
    csv.write(csvLines.join(QLatin1Char('\n')).toUtf8() + '\n');
    // The script opens the file by name and would miss lines still in Qt's buffer.
    csv.flush();
    QProcess perl;
    perl.start(QStringLiteral("perl"),
               {QStringLiteral(OSTREL_SOURCE_DIR "/tools/geodata/write_mmdb.pl"), kind, path, csv.fileName()});
    // Covers a script that could not start, ran over a minute, crashed or reported failure. The
    // result is the error text, and an empty string means success.
    if (!perl.waitForFinished(60000) || perl.exitStatus() != QProcess::NormalExit || perl.exitCode() != 0)
        return QString::fromUtf8(perl.readAllStandardError()) + perl.errorString();
    return {};
}

QByteArray geoIpDat(const QList<CidrList> &lists) {
    ostrel::geodata::CountryCidrList out;
    for (const CidrList &list : lists) {
        auto *entry = out.add_entry();
        entry->set_code(list.code.toStdString());
        for (const QString &text : list.cidrs) {
            const auto subnet = QHostAddress::parseSubnet(text);
            auto *cidr = entry->add_cidr();
            if (subnet.first.protocol() == QAbstractSocket::IPv4Protocol) {
                const quint32 v = subnet.first.toIPv4Address();
                const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
                // The length is given explicitly because zero bytes are common in addresses and
                // would end a C string early.
                cidr->set_ip(std::string(bytes, 4));
            } else {
                const Q_IPV6ADDR v = subnet.first.toIPv6Address();
                cidr->set_ip(std::string(reinterpret_cast<const char *>(&v), 16));
            }
            cidr->set_prefix(quint32(subnet.second));
        }
    }
    const std::string bytes = out.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray geoSiteDat(const QList<SiteCategory> &categories) {
    ostrel::geodata::SiteCategoryList out;
    for (const SiteCategory &category : categories) {
        auto *c = out.add_entry();
        c->set_code(category.code.toStdString());
        for (const SiteEntry &e : category.entries) {
            auto *entry = c->add_entry();
            // A kind other than these three, including a misspelt one, becomes DOMAIN.
            entry->set_kind(e.kind == QLatin1String("full")      ? ostrel::geodata::SiteEntry::FULL
                            : e.kind == QLatin1String("keyword") ? ostrel::geodata::SiteEntry::KEYWORD
                            : e.kind == QLatin1String("regexp")  ? ostrel::geodata::SiteEntry::REGEX
                                                                 : ostrel::geodata::SiteEntry::DOMAIN);
            entry->set_value(e.value.toStdString());
            for (const QString &a : e.attributes) {
                auto *attr = entry->add_attribute();
                attr->set_key(a.toStdString());
                // Attributes are plain flags here: a name that is present is stored with the value
                // true.
                attr->set_bool_value(true);
            }
        }
    }
    const std::string bytes = out.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure, not just a file that cannot be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A missing file and an empty one give the same empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace GeoFixtures
