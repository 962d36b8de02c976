/*
 * Opens geo databases on first use and answers which country, network number, address list or site
 * category an address or host belongs to. GeoDatabases keeps one slot per file, which remembers
 * its single attempt until reload or retryMissing empties it; emptying slots raises a generation
 * number. MaxMind files are mapped and searched directly, while protocol-buffer lists are indexed
 * by code at load, and an entry is compiled when first asked for, then cached. GeoView::build
 * gathers what one routing state needs into shared pointers, so later reloads leave that view
 * unchanged.
 */
#include "geo_databases.h"

#include "bounded_regex.h"
#include "rule_matcher.h"
#include "socket_address.h"

#include "core_log.h"
#include "geodata.pb.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <maxminddb.h>
#include <netinet/in.h>

using google::protobuf::internal::WireFormatLite;

namespace {

// 512 MiB is 536870912, well inside an int, which the protocol-buffer calls below take as their
// size.
constexpr qint64 kMaxListBytes = 512LL * 1024 * 1024;

// The library's strings point into the file and have no terminating zero, so the length must come
// from data_size.
QString mmdbText(const MMDB_entry_data_s &data) {
    if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    return QString::fromUtf8(data.utf8_string, int(data.data_size));
}

// The first byte becomes the most significant, so comparing two numbers orders them as their
// addresses are ordered, which the range search relies on.
unsigned __int128 toU128(const Q_IPV6ADDR &a) {
    unsigned __int128 v = 0;
    for (int i = 0; i < 16; ++i)
        v = (v << 8) | a[i];
    return v;
}

// Reads the first length-delimited field 1 (the code) of an entry, skipping everything else.
bool readCode(const char *data, int size, std::string *code) {
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const quint8 *>(data), size);
    while (quint32 tag = in.ReadTag()) {
        if (WireFormatLite::GetTagFieldNumber(tag) == 1 &&
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED)
            return WireFormatLite::ReadString(&in, code);
        if (!WireFormatLite::SkipField(&in, tag))
            return false;
    }
    // ReadTag answers 0 for a broken tag as well as at the end, and this tells the two apart. An
    // entry without a code therefore succeeds with code left empty.
    return in.ConsumedEntireMessage();
}

QString fileName(const QString &type) {
    if (type == QLatin1String("MMDB"))
        return QStringLiteral("GEOIP.metadb");
    if (type == QLatin1String("ASN"))
        return QStringLiteral("ASN.mmdb");
    if (type == QLatin1String("GEOIP"))
        return QStringLiteral("GEOIP.dat");
    return QStringLiteral("GEOSITE.dat");
}

} // namespace

// ---- MaxMind DB ----

MmdbFile::MmdbFile() : _db(std::make_unique<MMDB_s>()) {}

MmdbFile::~MmdbFile() { MMDB_close(_db.get()); }

std::shared_ptr<const MmdbFile> MmdbFile::open(const QString &path, QString *error) {
    std::shared_ptr<MmdbFile> file(new MmdbFile());
    // The file is mapped, not copied: an open database keeps reading the old file after a rename
    // has put a new one at this path.
    const int status = MMDB_open(QFile::encodeName(path).constData(), MMDB_MODE_MMAP, file->_db.get());
    if (status != MMDB_SUCCESS) {
        // Nothing stays open: the destructor then closes an empty handle.
        std::memset(file->_db.get(), 0, sizeof(MMDB_s));
        *error = status == MMDB_FILE_OPEN_ERROR ? QStringLiteral("cannot open %1").arg(path)
                                                : QStringLiteral("not a MaxMind database (%1)").arg(QString::fromUtf8(MMDB_strerror(status)));
        return nullptr;
    }
    return file;
}

QString MmdbFile::databaseType() const { return QString::fromUtf8(_db->metadata.database_type); }

quint64 MmdbFile::nodeCount() const { return _db->metadata.node_count; }

QString MmdbFile::verify() const {
    // Every node of the search tree and every record it points at must read back.
    std::unordered_set<quint64> seen;
    const quint32 nodes = _db->metadata.node_count;
    for (quint32 i = 0; i < nodes; ++i) {
        MMDB_search_node_s node;
        // The library takes a non-const handle even for reading, hence the cast.
        if (MMDB_read_node(const_cast<MMDB_s *>(_db.get()), i, &node) != MMDB_SUCCESS)
            return QStringLiteral("its search tree is damaged at node %1").arg(i);
        const quint8 types[2] = {node.left_record_type, node.right_record_type};
        const MMDB_entry_s entries[2] = {node.left_record_entry, node.right_record_entry};
        for (int side = 0; side < 2; ++side) {
            if (types[side] == MMDB_RECORD_TYPE_INVALID)
                return QStringLiteral("its search tree points outside the file at node %1").arg(i);
            // Many networks share one record, so each data offset is decoded once. Empty records
            // and links to other nodes have no data to read; the linked nodes get their own turn
            // in the outer loop.
            if (types[side] != MMDB_RECORD_TYPE_DATA || !seen.insert(entries[side].offset).second)
                continue;
            MMDB_entry_s entry = entries[side];
            MMDB_entry_data_list_s *list = nullptr;
            const int status = MMDB_get_entry_data_list(&entry, &list);
            // Freed before the status is tested, so the error return does not leak a partly built
            // list.
            MMDB_free_entry_data_list(list);
            if (status != MMDB_SUCCESS)
                return QStringLiteral("a record cannot be read (%1)").arg(QString::fromUtf8(MMDB_strerror(status)));
        }
    }
    return {};
}

// Answers upper-case codes from three record shapes: a country map, a registered_country map, or a
// bare string or array of strings. An address that is not found gives an empty list.
QStringList MmdbFile::countries(const QHostAddress &address) const {
    sockaddr_storage sa;
    if (toSockaddr(address, 0, sa) == 0)
        return {};
    int mmdbError = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(_db.get(), reinterpret_cast<sockaddr *>(&sa), &mmdbError);
    // An IPv6 address looked up in an IPv4-only database also ends here, since the library reports
    // that as an error.
    if (mmdbError != MMDB_SUCCESS || !result.found_entry)
        return {};
    MMDB_entry_data_s data;
    if (MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) == MMDB_SUCCESS && data.has_data)
        return {mmdbText(data).toUpper()};
    // Consulted only when the record has no country code of its own, so the two are not mixed.
    if (MMDB_get_value(&result.entry, &data, "registered_country", "iso_code", nullptr) == MMDB_SUCCESS && data.has_data)
        return {mmdbText(data).toUpper()};
    MMDB_entry_data_list_s *list = nullptr;
    if (MMDB_get_entry_data_list(&result.entry, &list) != MMDB_SUCCESS || !list)
        return {};
    QStringList out;
    if (list->entry_data.type == MMDB_DATA_TYPE_UTF8_STRING) {
        out << mmdbText(list->entry_data).toUpper();
    } else if (list->entry_data.type == MMDB_DATA_TYPE_ARRAY) {
        // The library flattens the record into a linked list in which the array's elements follow
        // its header, so the walk starts at the next item.
        for (MMDB_entry_data_list_s *it = list->next; it; it = it->next) {
            if (it->entry_data.type == MMDB_DATA_TYPE_UTF8_STRING)
                out << mmdbText(it->entry_data).toUpper();
        }
    }
    MMDB_free_entry_data_list(list);
    // Empty texts go, so an empty code cannot match one of them.
    out.removeAll(QString());
    return out;
}

// Answers the autonomous system number, with 0 standing for every failure: no entry, no such
// field, or a value that does not fit.
quint32 MmdbFile::asn(const QHostAddress &address) const {
    sockaddr_storage sa;
    if (toSockaddr(address, 0, sa) == 0)
        return 0;
    int mmdbError = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(_db.get(), reinterpret_cast<sockaddr *>(&sa), &mmdbError);
    if (mmdbError != MMDB_SUCCESS || !result.found_entry)
        return 0;
    MMDB_entry_data_s data;
    if (MMDB_get_value(&result.entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS || !data.has_data)
        return 0;
    // Integers may be stored in several widths. Negative ones and those above 0xffffffff give 0
    // rather than a truncated number that would name another network.
    switch (data.type) {
    case MMDB_DATA_TYPE_UINT16: return data.uint16;
    case MMDB_DATA_TYPE_UINT32: return data.uint32;
    case MMDB_DATA_TYPE_INT32: return data.int32 > 0 ? quint32(data.int32) : 0;
    case MMDB_DATA_TYPE_UINT64: return data.uint64 <= 0xffffffffULL ? quint32(data.uint64) : 0;
    default: return 0;
    }
}

// ---- protocol-buffer lists ----

bool GeoListFile::load(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    if (file.size() > kMaxListBytes) {
        *error = QStringLiteral("%1 is too large").arg(path);
        return false;
    }
    // The bytes stay in memory for the life of this object, because the index holds offsets into
    // them and entry() hands out views of them.
    _bytes = file.readAll();
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const quint8 *>(_bytes.constData()), int(_bytes.size()));
    while (quint32 tag = in.ReadTag()) {
        if (WireFormatLite::GetTagFieldNumber(tag) != 1 ||
            WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            // Unknown fields are stepped over, so a file with additional top-level fields still
            // loads.
            if (!WireFormatLite::SkipField(&in, tag))
                break;
            continue;
        }
        quint32 length = 0;
        // Checked before readCode gets a pointer and this length: with 100 bytes in the file and
        // the position at 90, a length of 20 exceeds the 10 left and ends the loop.
        if (!in.ReadVarint32(&length) || qint64(length) > _bytes.size() - in.CurrentPosition())
            break;
        const int offset = in.CurrentPosition();
        std::string code;
        // readCode works on a stream of its own over the entry, so the outer stream has not moved
        // and must skip the entry itself.
        if (!readCode(_bytes.constData() + offset, int(length), &code) || !in.Skip(int(length)))
            break;
        const QString key = QString::fromStdString(code).toLower();
        // The first entry of a code wins; later duplicates and entries without a code are left out
        // of the index.
        if (!key.isEmpty() && !_index.contains(key))
            _index.insert(key, {offset, int(length)});
    }
    // The loop also ends on a bad tag or a break, so only a clean end at the very last byte counts
    // as success. The index is emptied otherwise, and no part of a damaged file can be looked up.
    if (!in.ConsumedEntireMessage() || in.CurrentPosition() != _bytes.size()) {
        *error = QStringLiteral("%1 is damaged at byte %2").arg(path).arg(in.CurrentPosition());
        _index.clear();
        return false;
    }
    if (_index.isEmpty()) {
        *error = QStringLiteral("%1 holds no entries").arg(path);
        return false;
    }
    return true;
}

QStringList GeoListFile::codes() const { return _index.keys(); }

// The view points into _bytes and is valid only while this object lives. An unknown code gives an
// empty view.
std::string_view GeoListFile::entry(const QString &code) const {
    const auto it = _index.constFind(code.toLower());
    if (it == _index.constEnd())
        return {};
    return std::string_view(_bytes.constData() + it->first, size_t(it->second));
}

std::shared_ptr<const GeoIpDat> GeoIpDat::open(const QString &path, QString *error) {
    auto file = std::make_shared<GeoIpDat>();
    if (!file->load(path, error))
        return nullptr;
    return file;
}

// Compiles one code's ranges into sorted, disjoint intervals. Null means the code is absent or its
// entry does not parse, which differs from a list without ranges.
std::shared_ptr<const GeoIpList> GeoIpDat::list(const QString &rawCode) const {
    const QString code = rawCode.toLower();
    // The cache is filled from this const method without a lock, so calls must not overlap across
    // threads.
    const auto cached = _compiled.constFind(code);
    if (cached != _compiled.constEnd())
        return *cached;
    std::shared_ptr<GeoIpList> out;
    const std::string_view bytes = entry(code);
    ostrel::geodata::CountryCidrs entryMessage;
    if (!bytes.empty() && entryMessage.ParseFromArray(bytes.data(), int(bytes.size()))) {
        out = std::make_shared<GeoIpList>();
        out->_reverse = entryMessage.reverse_match();
        for (const auto &cidr : entryMessage.cidr()) {
            const std::string &ip = cidr.ip();
            // A range whose address length and prefix do not fit together matches neither branch
            // and is skipped; the rest of the list still works.
            if (ip.size() == 4 && cidr.prefix() <= 32) {
                quint32 start = 0;
                for (char c : ip)
                    start = (start << 8) | quint8(c);
                const quint32 hostMask = cidr.prefix() == 0 ? 0xffffffffu : (cidr.prefix() == 32 ? 0u : (0xffffffffu >> cidr.prefix()));
                start &= ~hostMask;
                out->_v4.emplace_back(start, start | hostMask);
            } else if (ip.size() == 16 && cidr.prefix() <= 128) {
                Q_IPV6ADDR a;
                std::memcpy(&a, ip.data(), 16);
                unsigned __int128 start = toU128(a);
                // The same calculation in 128 bits, where a shift by 128 would be undefined.
                const unsigned __int128 hostMask =
                    cidr.prefix() == 0 ? ~(unsigned __int128)0
                                       : (cidr.prefix() == 128 ? (unsigned __int128)0 : (~(unsigned __int128)0 >> cidr.prefix()));
                start &= ~hostMask;
                out->_v6.emplace_back(start, start | hostMask);
            }
        }
        // Sorts the ranges and merges those that overlap or touch, in place: w counts the ranges
        // kept and does not pass r. The binary search in GeoIpList::contains needs this form.
        auto normalise = [](auto &list) {
            std::sort(list.begin(), list.end());
            size_t w = 0;
            for (size_t r = 0; r < list.size(); ++r) {
                // Ranges 1-5 and 6-9 become 1-9, as 5 + 1 reaches 6. The last test catches the
                // wrap to 0 when a range ends at the highest address.
                if (w > 0 && list[r].first <= list[w - 1].second + 1 && list[w - 1].second + 1 != 0) {
                    list[w - 1].second = std::max(list[w - 1].second, list[r].second);
                } else if (w > 0 && list[w - 1].second + 1 == 0) {
                    continue;  // the previous range reaches the end of the space
                } else {
                    list[w++] = list[r];
                }
            }
            list.resize(w);
        };
        normalise(out->_v4);
        normalise(out->_v6);
    }
    // Null is stored too, so an unknown code is not searched for and parsed again on each call.
    _compiled.insert(code, out);
    return out;
}

bool GeoIpList::contains(const IpKey &address) const {
    if (!address.valid)
        return false;
    // upper_bound finds the first range starting after the value, so only the one before it can
    // hold the value. With 10-20 and 30-40, the value 25 leads back to 10-20 and fails on its end.
    auto find = [](const auto &list, auto value) {
        auto it = std::upper_bound(list.begin(), list.end(), value, [](auto v, const auto &range) { return v < range.first; });
        return it != list.begin() && value <= std::prev(it)->second;
    };
    const bool inside = address.v4 ? find(_v4, quint32(address.bits)) : find(_v6, address.bits);
    // A reversed list holds every valid address outside its ranges. An invalid address was refused
    // above, so reversal does not turn it into a match.
    return inside != _reverse;
}

bool GeoIpDat::contains(const QString &code, const QHostAddress &address) const {
    const auto l = list(code);
    return l && l->contains(IpKey::of(address));
}

// Expects the host in lower case: the stored names and keywords are lowered when compiled, and
// nothing is folded here. Hash lookups come first, the linear scans of keywords and patterns after
// them.
bool SiteMatcher::matches(std::string_view host) const {
    if (_full.find(host) != _full.end())
        return true;
    if (!_domains.empty()) {
        // Drops one label at a time: a.example.com is tried whole, then as example.com, then as
        // com. Cutting at dots keeps notexample.com from matching example.com.
        std::string_view rest = host;
        while (!rest.empty()) {
            if (_domains.find(rest) != _domains.end())
                return true;
            const size_t dot = rest.find('.');
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
    }
    for (const std::string &k : _keywords) {
        if (host.find(k) != std::string_view::npos)
            return true;
    }
    for (const auto &re : _regexes) {
        if (re->matches(host))
            return true;
    }
    return false;
}

std::shared_ptr<const GeoSiteDat> GeoSiteDat::open(const QString &path, QString *error) {
    auto file = std::make_shared<GeoSiteDat>();
    if (!file->load(path, error))
        return nullptr;
    return file;
}

// The key is a category name with optional attributes, and each combination is compiled and cached
// separately. Null means the category is missing or unreadable; attributes that fit no entry give
// a matcher without rules instead.
std::shared_ptr<const SiteMatcher> GeoSiteDat::compiled(const QString &raw) const {
    const QString key = raw.trimmed().toLower();
    const auto cached = _compiled.constFind(key);
    if (cached != _compiled.constEnd())
        return *cached;
    // "shop@cn@ads" gives the name "shop" and the wanted attributes "cn" and "ads"; a trailing @
    // adds an empty part, which is removed.
    QStringList parts = key.split(QLatin1Char('@'));
    const QString name = parts.takeFirst();
    parts.removeAll(QString());
    std::shared_ptr<SiteMatcher> out;
    const std::string_view bytes = entry(name);
    ostrel::geodata::SiteCategory category;
    if (!bytes.empty() && category.ParseFromArray(bytes.data(), int(bytes.size()))) {
        out = std::make_shared<SiteMatcher>();
        std::vector<std::string> wanted;
        for (const QString &p : parts)
            wanted.push_back(p.toStdString());
        for (const auto &e : category.entry()) {
            bool keep = true;
            // An entry must carry every wanted attribute, and the first one missing rejects it.
            // Without wanted attributes all entries are kept.
            for (const std::string &w : wanted) {
                const auto &attrs = e.attribute();
                keep = std::any_of(attrs.begin(), attrs.end(), [&](const auto &a) {
                    return QString::fromStdString(a.key()).toLower().toStdString() == w;
                });
                if (!keep)
                    break;
            }
            if (!keep)
                continue;
            const std::string value = QString::fromStdString(e.value()).toLower().toStdString();
            if (value.empty())
                continue;
            switch (e.kind()) {
            case ostrel::geodata::SiteEntry::FULL: out->_full.insert(value); break;
            case ostrel::geodata::SiteEntry::DOMAIN: out->_domains.insert(value); break;
            case ostrel::geodata::SiteEntry::KEYWORD: out->_keywords.push_back(value); break;
            case ostrel::geodata::SiteEntry::REGEX: {
                // The pattern is compiled from the text as written, not from the lowered value,
                // since lowering would turn \D into \d and change its meaning. An invalid one is
                // skipped and the category's other entries still apply.
                auto re = BoundedRegex::compile(QString::fromStdString(e.value()), nullptr);
                if (re)
                    out->_regexes.push_back(std::move(re));
                else
                    coreLog().warning(QStringLiteral("GEOSITE %1: skipping the invalid pattern '%2'")
                                          .arg(name, QString::fromStdString(e.value())));
                break;
            }
            default: break;
            }
        }
    }
    _compiled.insert(key, out);
    return out;
}

// ---- the four databases ----

void GeoDatabases::setHome(const QString &home) {
    _home = home;
    // Empties every slot after the folder has changed, so the next access opens the file from the
    // new home.
    for (const QString &type : {QStringLiteral("MMDB"), QStringLiteral("ASN"), QStringLiteral("GEOIP"), QStringLiteral("GEOSITE")})
        reload(type);
}

template <typename T>
std::shared_ptr<const T> GeoDatabases::get(Slot<T> &slot, const QString &name) const {
    // A failed attempt counts as tried as well, so a missing file is logged once and not on every
    // lookup. Without a home nothing is marked, and the slot can still load once one is set.
    if (slot.tried || _home.isEmpty())
        return slot.file;
    slot.tried = true;
    QString error;
    slot.file = T::open(_home + QLatin1Char('/') + name, &error);
    if (slot.file)
        coreLog().info(QStringLiteral("geo database %1 loaded").arg(name));
    else
        coreLog().warning(QStringLiteral("geo database %1 is not available: %2").arg(name, error));
    return slot.file;
}

std::shared_ptr<const MmdbFile> GeoDatabases::countryDb() const { return get(_country, fileName(QStringLiteral("MMDB"))); }
std::shared_ptr<const MmdbFile> GeoDatabases::asnDb() const { return get(_asn, fileName(QStringLiteral("ASN"))); }
std::shared_ptr<const GeoIpDat> GeoDatabases::geoIpDat() const { return get(_geoIp, fileName(QStringLiteral("GEOIP"))); }
std::shared_ptr<const GeoSiteDat> GeoDatabases::geoSiteDat() const { return get(_geoSite, fileName(QStringLiteral("GEOSITE"))); }

// For a two-letter code the country file's answer is final when that file is available, also when
// it is no. Other codes, and all codes without that file, go to the named lists.
bool GeoDatabases::inCountry(const QString &code, const QHostAddress &address) const {
    if (code.size() == 2) {
        if (const auto db = countryDb())
            return db->countries(address).contains(code.toUpper());
    }
    const auto dat = geoIpDat();
    return dat && dat->contains(code, address);
}

void GeoDatabases::reload(const QString &type) {
    // Clearing a slot gives up just this reference: views and callers still holding the old file
    // can go on using it.
    if (type == QLatin1String("MMDB"))
        _country = {};
    else if (type == QLatin1String("ASN"))
        _asn = {};
    else if (type == QLatin1String("GEOIP"))
        _geoIp = {};
    else if (type == QLatin1String("GEOSITE"))
        _geoSite = {};
    // GeoView::build records this number, so a view made before the change can be told from a
    // current one.
    ++_generation;
}

// Gives files that failed to open another chance and leaves loaded ones in place. The generation
// rises when a slot was reset, whether or not its file has since appeared; the next access finds
// out.
void GeoDatabases::retryMissing() {
    bool any = false;
    const auto retry = [&any](auto &slot) {
        if (slot.tried && !slot.file) {
            slot = {};
            any = true;
        }
    };
    retry(_country);
    retry(_asn);
    retry(_geoIp);
    retry(_geoSite);
    if (any)
        ++_generation;
}

// Examines a candidate file without touching the slots; an empty text means it passed. The lists
// are parsed in full here, whereas load only indexes their entries.
QString GeoDatabases::check(const QString &type, const QString &path) {
    QString error;
    if (type == QLatin1String("MMDB") || type == QLatin1String("ASN")) {
        const auto db = MmdbFile::open(path, &error);
        if (!db)
            return error;
        return db->verify();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1").arg(path);
    if (file.size() > kMaxListBytes)
        return QStringLiteral("the file is too large");
    const QByteArray bytes = file.readAll();
    if (type == QLatin1String("GEOIP")) {
        ostrel::geodata::CountryCidrList list;
        if (!list.ParseFromArray(bytes.constData(), int(bytes.size())))
            return QStringLiteral("not a list of country address ranges");
        if (list.entry_size() == 0)
            return QStringLiteral("the list of country address ranges is empty");
        for (const auto &e : list.entry()) {
            if (e.code().empty())
                return QStringLiteral("a list entry has no code");
            for (const auto &c : e.cidr()) {
                // Stricter than GeoIpDat::list, which passes over such a range: here one of them
                // rejects the whole file.
                if (!((c.ip().size() == 4 && c.prefix() <= 32) || (c.ip().size() == 16 && c.prefix() <= 128)))
                    return QStringLiteral("entry %1 holds an invalid address range").arg(QString::fromStdString(e.code()));
            }
        }
        return {};
    }
    ostrel::geodata::SiteCategoryList list;
    if (!list.ParseFromArray(bytes.constData(), int(bytes.size())))
        return QStringLiteral("not a list of site categories");
    if (list.entry_size() == 0)
        return QStringLiteral("the list of site categories is empty");
    for (const auto &e : list.entry()) {
        // GeoListFile::load leaves an entry without a code out of its index, so it could not be
        // looked up.
        if (e.code().empty())
            return QStringLiteral("a site category has no code");
    }
    return {};
}

// ---- what one routing state reads ----

std::shared_ptr<const GeoView> GeoView::build(const GeoDatabases &databases, const GeoNeeds &needs) {
    auto view = std::make_shared<GeoView>();
    view->_generation = databases.generation();
    // The country file comes first because the choice of lists below depends on whether
    // view->_country was loaded.
    if (needs.countryDb)
        view->_country = databases.countryDb();
    if (needs.asnDb)
        view->_asn = databases.asnDb();
    // Lists are read from "GEOIP.dat" for names, and for codes when the country file is missing.
    QSet<QString> lists;
    for (const QString &code : needs.ipLists) {
        if (code.size() != 2 || !view->_country)
            lists.insert(code);
    }
    if (!lists.isEmpty()) {
        if (const auto dat = databases.geoIpDat()) {
            // Codes are stored as given while inList looks up their lower-case form, so needs must
            // hold them in lower case. A code absent from the file is stored as null, which inList
            // treats as no match.
            for (const QString &code : lists)
                view->_lists.insert(code, dat->list(code));
        }
    }
    if (!needs.siteCategories.isEmpty()) {
        if (const auto sites = databases.geoSiteDat()) {
            for (const QString &category : needs.siteCategories) {
                auto matcher = sites->compiled(category);
                if (!matcher)
                    coreLog().warning(QStringLiteral("GEOSITE category '%1' is not in GEOSITE.dat; the rule never matches").arg(category));
                // Stored under the category as given, which must already be trimmed and in lower
                // case for site() to find it.
                view->_sites.insert(category, std::move(matcher));
            }
        }
    }
    return view;
}

// Answers from the lists gathered by build and loads nothing: a code that was not among the needs,
// or was left to the country file, gives false.
bool GeoView::inList(const QString &code, const QHostAddress &address) const {
    const auto it = _lists.constFind(code.toLower());
    return it != _lists.constEnd() && *it && (*it)->contains(IpKey::of(address));
}

// The pointer belongs to the view and must not outlive it. Null covers both a category that was
// not requested and one missing from the file.
const SiteMatcher *GeoView::site(const QString &category) const {
    const auto it = _sites.constFind(category.trimmed().toLower());
    return it == _sites.constEnd() ? nullptr : it->get();
}
