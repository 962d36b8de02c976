#pragma once

#include "address_trie.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct MMDB_s;
class BoundedRegex;
struct GeoNeeds;

// One open MaxMind DB file (memory-mapped; an atomic replacement of the file leaves it intact).
class MmdbFile {
public:
    static std::shared_ptr<const MmdbFile> open(const QString &path, QString *error);
    ~MmdbFile();

    // Country codes of the address: a record {country: {iso_code}} (or registered_country), a
    // plain text or a list of texts. Empty when the address is not in the file.
    QStringList countries(const QHostAddress &address) const;
    // The autonomous system number of the address, 0 when none.
    quint32 asn(const QHostAddress &address) const;
    QString databaseType() const;
    quint64 nodeCount() const;
    // Reads every node and record; the empty text when the whole file is sound.
    QString verify() const;

private:
    MmdbFile();
    std::unique_ptr<MMDB_s> _db;
};

// Which entries of a site category a GEOSITE rule takes: the category, optionally narrowed to
// the entries that carry every listed attribute ("google@cn").
class SiteMatcher {
public:
    // host: lower-case UTF-8.
    bool matches(std::string_view host) const;
    bool isEmpty() const { return _full.empty() && _domains.empty() && _keywords.empty() && _regexes.empty(); }

private:
    friend class GeoSiteDat;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;
    Set _full;
    Set _domains;
    std::vector<std::string> _keywords;
    std::vector<std::shared_ptr<const BoundedRegex>> _regexes;
};

// The address ranges of one entry of "GEOIP.dat".
class GeoIpList {
public:
    bool contains(const IpKey &address) const;

private:
    friend class GeoIpDat;
    std::vector<std::pair<quint32, quint32>> _v4;
    std::vector<std::pair<unsigned __int128, unsigned __int128>> _v6;
    bool _reverse = false;
};

// The protocol-buffer lists: an index of the entries by code, each entry compiled on first use.
class GeoListFile {
public:
    bool has(const QString &code) const { return _index.contains(code.toLower()); }
    QStringList codes() const;

protected:
    bool load(const QString &path, QString *error);
    // The bytes of the entry, or an empty view.
    std::string_view entry(const QString &code) const;

private:
    QByteArray _bytes;
    QHash<QString, QPair<int, int>> _index;  // lower-case code -> offset, length
};

// "GEOIP.dat": country code (or list name) -> CIDRs.
class GeoIpDat : public GeoListFile {
public:
    static std::shared_ptr<const GeoIpDat> open(const QString &path, QString *error);
    bool contains(const QString &code, const QHostAddress &address) const;
    // The entry, compiled on first use (on the thread that owns the file); null when absent.
    std::shared_ptr<const GeoIpList> list(const QString &code) const;

private:
    mutable QHash<QString, std::shared_ptr<const GeoIpList>> _compiled;
};

// "GEOSITE.dat": category -> domain entries with attributes.
class GeoSiteDat : public GeoListFile {
public:
    static std::shared_ptr<const GeoSiteDat> open(const QString &path, QString *error);
    // category: "name" or "name@attr[@attr...]"; null when the file has no such category.
    // Compiled on first use, on the thread that owns the file.
    const SiteMatcher *category(const QString &category) const { return compiled(category).get(); }
    std::shared_ptr<const SiteMatcher> compiled(const QString &category) const;

private:
    mutable QHash<QString, std::shared_ptr<const SiteMatcher>> _compiled;
};

// The four geo databases of the home directory, each opened once on first use and shared by
// every rule and connection until it is reloaded after an update.
class GeoDatabases {
public:
    void setHome(const QString &home);

    std::shared_ptr<const MmdbFile> countryDb() const;   // "GEOIP.metadb"
    std::shared_ptr<const MmdbFile> asnDb() const;       // "ASN.mmdb"
    std::shared_ptr<const GeoIpDat> geoIpDat() const;    // "GEOIP.dat"
    std::shared_ptr<const GeoSiteDat> geoSiteDat() const; // "GEOSITE.dat"

    // Whether the address belongs to the country code or list name. Two-letter codes are looked
    // up in "GEOIP.metadb" when it opens; list names, and every code without it, in "GEOIP.dat".
    bool inCountry(const QString &code, const QHostAddress &address) const;
    // Changes count: lets callers that cache per-file results notice a reload.
    quint64 generation() const { return _generation; }

    // Opens the file at path as the given type ("MMDB", "ASN", "GEOIP", "GEOSITE") and checks
    // its whole content; the empty text when it is sound, else what is wrong.
    static QString check(const QString &type, const QString &path);
    // Forgets the loaded file of the type, so its next use opens the file anew.
    void reload(const QString &type);
    // Files that were missing or unreadable at their last use are tried again at their next
    // (a configuration loaded after the files appeared reads them).
    void retryMissing();

private:
    template <typename T>
    struct Slot {
        std::shared_ptr<const T> file;
        bool tried = false;
    };
    template <typename T>
    std::shared_ptr<const T> get(Slot<T> &slot, const QString &name) const;

    QString _home;
    mutable Slot<MmdbFile> _country;
    mutable Slot<MmdbFile> _asn;
    mutable Slot<GeoIpDat> _geoIp;
    mutable Slot<GeoSiteDat> _geoSite;
    quint64 _generation = 0;
};

// What the rules of one routing state read of the geo databases, prepared on the control side:
// the open files and every list and site category the rules name. Immutable, so the worker
// threads read it without locks.
class GeoView {
public:
    static std::shared_ptr<const GeoView> build(const GeoDatabases &databases, const GeoNeeds &needs);

    quint64 generation() const { return _generation; }
    const MmdbFile *countryDb() const { return _country.get(); }
    const MmdbFile *asnDb() const { return _asn.get(); }
    // Whether "GEOIP.dat" puts the address in the list of code.
    bool inList(const QString &code, const QHostAddress &address) const;
    // The site category, or null (not in "GEOSITE.dat", or the file is missing).
    const SiteMatcher *site(const QString &category) const;

private:
    quint64 _generation = 0;
    std::shared_ptr<const MmdbFile> _country;
    std::shared_ptr<const MmdbFile> _asn;
    QHash<QString, std::shared_ptr<const GeoIpList>> _lists;     // lower case
    QHash<QString, std::shared_ptr<const SiteMatcher>> _sites;   // lower case
};
