// Writes the ".dat" geo lists from text sources.
//
//   geodat_writer geoip OUT.dat FILE.csv...   lines "first,last,CODE": address ranges per country
//   geodat_writer geosite OUT.dat FILE.txt... lines "category kind value [@attribute...]", kind one
//                                             of domain, full, keyword, regexp; "#" starts a comment
//   geodat_writer clean OUT.csv FILE.csv...   lines "first,last,..." without the special-purpose
//                                             ranges (private, loopback, documentation, multicast ...)
#include "geodata.pb.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <vector>

namespace {

using U128 = unsigned __int128;

// Ends the program with status 1. Callers rely on its not returning: the code after a failed check
// assumes that the check held.
[[noreturn]] void fail(const QString &message) {
    std::fprintf(stderr, "geodat_writer: %s\n", qPrintable(message));
    std::exit(1);
}

U128 toU128(const QHostAddress &a, bool *v4) {
    // By how the address was written: "::" and "::ffff:1.2.3.4" stay IPv6.
    *v4 = a.protocol() == QAbstractSocket::IPv4Protocol;
    if (*v4)
        return a.toIPv4Address();
    const Q_IPV6ADDR bytes = a.toIPv6Address();
    U128 v = 0;
    for (int i = 0; i < 16; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

// Splits [first, last] into the fewest aligned blocks.
void addRange(ostrel::geodata::CountryCidrs *entry, U128 first, U128 last, bool v4) {
    const int bits = v4 ? 32 : 128;
    while (first <= last) {
        int size = 0;  // log2 of the block
        // The second condition keeps the shift below the width of the type. The largest IPv6 block
        // is therefore a /1, and the whole IPv6 space comes out as two of them, while all of IPv4
        // is a single /0.
        while (size < bits && size + 1 < 128) {
            const U128 block = U128(1) << (size + 1);
            // Doubling stops when the bigger block would be misaligned, would pass last, or would
            // wrap around the top of 128 bits.
            if ((first & (block - 1)) != 0 || first + (block - 1) > last || first + (block - 1) < first)
                break;
            ++size;
        }
        auto *cidr = entry->add_cidr();
        std::string ip(v4 ? 4 : 16, '\0');
        // Most significant byte first: for IPv4, byte 0 is the value shifted right by 24.
        for (int i = int(ip.size()) - 1; i >= 0; --i)
            ip[size_t(i)] = char(quint8(first >> (8 * (int(ip.size()) - 1 - i))));
        cidr->set_ip(ip);
        cidr->set_prefix(quint32(bits - size));
        const U128 next = first + (U128(1) << size);
        // After a block that reaches the top of the IPv6 space next wraps to 0, and the loop would
        // start over from the bottom.
        if (size == bits || next == 0)
            break;
        first = next;
    }
}

// Address ranges that belong to no country or network: private use, loopback, link-local,
// documentation, benchmarking, multicast and reserved space.
const char *const kSpecialPurpose[] = {
    "0.0.0.0/8",      "10.0.0.0/8",      "100.64.0.0/10", "127.0.0.0/8",    "169.254.0.0/16", "172.16.0.0/12",
    "192.0.0.0/24",   "192.0.2.0/24",    "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15",  "198.51.100.0/24",
    "203.0.113.0/24", "224.0.0.0/4",     "240.0.0.0/4",   "::/128",         "::1/128",        "64:ff9b::/96",
    "100::/64",       "2001:db8::/32",   "3fff::/20",     "fc00::/7",       "fe80::/10",      "ff00::/8",
};

// Both ends are inclusive, so a single address has first equal to last.
struct Range {
    U128 first, last;
    bool v4;
};

std::vector<Range> specialPurpose() {
    std::vector<Range> out;
    for (const char *text : kSpecialPurpose) {
        const auto subnet = QHostAddress::parseSubnet(QString::fromLatin1(text));
        bool v4 = false;
        const U128 first = toU128(subnet.first, &v4);
        const int bits = v4 ? 32 : 128;
        const int hostBits = bits - subnet.second;
        const U128 span = hostBits == 0 ? 0 : (hostBits == 128 ? ~U128(0) : ((U128(1) << hostBits) - 1));
        out.push_back({first, first + span, v4});
    }
    return out;
}

// The inverse of toU128(). IPv6 bytes are filled from the last to the first, taking the lowest
// eight bits of v each time.
QString addressText(U128 v, bool v4) {
    if (v4)
        return QHostAddress(quint32(v)).toString();
    Q_IPV6ADDR bytes;
    for (int i = 15; i >= 0; --i) {
        bytes[i] = quint8(v);
        v >>= 8;
    }
    return QHostAddress(bytes).toString();
}

void writeClean(const QString &outPath, const QStringList &inputs) {
    const std::vector<Range> reserved = specialPurpose();
    QFile out(outPath);
    // Truncates the output before an input is read, so the output must not be one of the inputs.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        fail(QStringLiteral("cannot write %1").arg(outPath));
    for (const QString &input : inputs) {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(QStringLiteral("cannot read %1").arg(input));
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            const int c1 = line.indexOf(','), c2 = c1 < 0 ? -1 : line.indexOf(',', c1 + 1);
            // Lines without two commas, or with unreadable addresses, are dropped silently here;
            // writeGeoIp() stops the program on them.
            if (c2 < 0)
                continue;
            const QHostAddress first(QString::fromLatin1(line.left(c1))), last(QString::fromLatin1(line.mid(c1 + 1, c2 - c1 - 1)));
            if (first.isNull() || last.isNull())
                continue;
            bool v4 = false, v4Last = false;
            std::vector<std::pair<U128, U128>> pieces = {{toU128(first, &v4), toU128(last, &v4Last)}};
            for (const Range &r : reserved) {
                // Ranges of the other family have to be skipped, since their numbers can coincide.
                if (r.v4 != v4)
                    continue;
                std::vector<std::pair<U128, U128>> next;
                for (const auto &[a, b] : pieces) {
                    if (r.last < a || r.first > b) {
                        next.emplace_back(a, b);
                        continue;
                    }
                    // The strict comparisons also keep r.first - 1 and r.last + 1 from wrapping. A
                    // piece that lies wholly inside the reserved range gets neither part and
                    // disappears.
                    if (r.first > a)
                        next.emplace_back(a, r.first - 1);
                    if (r.last < b)
                        next.emplace_back(r.last + 1, b);
                }
                pieces = std::move(next);
            }
            // Begins with the second comma, so the remaining columns follow unchanged. A line
            // whose pieces are all gone writes nothing.
            const QByteArray rest = line.mid(c2);
            for (const auto &[a, b] : pieces)
                out.write(addressText(a, v4).toLatin1() + ',' + addressText(b, v4).toLatin1() + rest + '\n');
        }
    }
}

void writeFile(const QString &path, const std::string &bytes) {
    QFile out(path);
    // A short write counts as failure, like a file that cannot be opened.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        fail(QStringLiteral("cannot write %1").arg(path));
}

// Calls fn(input, line number, line) for every line of every input file.
template <typename F>
void forEachLine(const QStringList &inputs, F fn) {
    for (const QString &input : inputs) {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(QStringLiteral("cannot read %1").arg(input));
        // Numbering restarts at 1 in each file, to match the "file:line" of the error messages.
        // Lines arrive with their line ending, which the callbacks strip.
        int lineNo = 0;
        while (!file.atEnd())
            fn(input, ++lineNo, QString::fromUtf8(file.readLine()));
    }
}

void writeGeoIp(const QString &outPath, const QStringList &inputs) {
    // Keyed by code, so lines of one country from several files join in one entry, and the map's
    // order makes the output sorted by code. Nothing is written until all input has parsed: a bad
    // line leaves an existing output file as it was.
    QMap<QString, ostrel::geodata::CountryCidrs> entries;
    forEachLine(inputs, [&](const QString &input, int lineNo, const QString &raw) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return;
        // value() gives an empty string for a missing field, so a line that is too short fails the
        // check below instead of indexing past the end.
        const QStringList f = line.split(QLatin1Char(','));
        const QHostAddress first(f.value(0)), last(f.value(1));
        const QString code = f.value(2).trimmed().toUpper();
        if (first.isNull() || last.isNull() || code.isEmpty() || first.protocol() != last.protocol())
            fail(QStringLiteral("%1:%2: not a range line").arg(input).arg(lineNo));
        bool v4 = false, v4Last = false;
        const U128 a = toU128(first, &v4), b = toU128(last, &v4Last);
        // Comparing the numbers makes sense because the check above made sure that both ends are
        // of one family.
        if (b < a)
            fail(QStringLiteral("%1:%2: the range ends before it starts").arg(input).arg(lineNo));
        auto &entry = entries[code];
        entry.set_code(code.toStdString());
        // Blocks are appended in line order; overlapping or repeated ranges are not merged.
        addRange(&entry, a, b, v4);
    });
    ostrel::geodata::CountryCidrList list;
    for (auto &e : entries)
        *list.add_entry() = e;
    writeFile(outPath, list.SerializeAsString());
    std::fprintf(stderr, "%s: %d lists\n", qPrintable(outPath), list.entry_size());
}

void writeGeoSite(const QString &outPath, const QStringList &inputs) {
    QMap<QString, ostrel::geodata::SiteCategory> categories;
    // The line is taken by value because it is cut in place.
    forEachLine(inputs, [&](const QString &input, int lineNo, QString line) {
        // Cuts at the first "#" wherever it stands, so a value cannot contain one, not even a
        // regexp.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // Runs of whitespace, tabs included, collapse to one space before the split, so a value
        // cannot contain spaces either.
        const QStringList f = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.isEmpty())
            return;
        if (f.size() < 3)
            fail(QStringLiteral("%1:%2: expected 'category kind value'").arg(input).arg(lineNo));
        const QString kind = f[1].toLower();
        ostrel::geodata::SiteEntry entry;
        if (kind == QLatin1String("domain"))
            entry.set_kind(ostrel::geodata::SiteEntry::DOMAIN);
        else if (kind == QLatin1String("full"))
            entry.set_kind(ostrel::geodata::SiteEntry::FULL);
        else if (kind == QLatin1String("keyword"))
            entry.set_kind(ostrel::geodata::SiteEntry::KEYWORD);
        else if (kind == QLatin1String("regexp"))
            entry.set_kind(ostrel::geodata::SiteEntry::REGEX);
        else
            fail(QStringLiteral("%1:%2: unknown kind '%3'").arg(input).arg(lineNo).arg(kind));
        // Stored exactly as written, whereas category, kind and attributes are folded to one case.
        entry.set_value(f[2].toStdString());
        for (const QString &attr : f.mid(3)) {
            // "@Ads" becomes the key "ads" with the value true; a bare "@" is refused.
            if (!attr.startsWith(QLatin1Char('@')) || attr.size() < 2)
                fail(QStringLiteral("%1:%2: attributes are written '@name'").arg(input).arg(lineNo));
            auto *a = entry.add_attribute();
            a->set_key(attr.mid(1).toLower().toStdString());
            a->set_bool_value(true);
        }
        // Uppercase makes "video" and "Video" the same category.
        const QString code = f[0].toUpper();
        auto &category = categories[code];
        category.set_code(code.toStdString());
        *category.add_entry() = entry;
    });
    ostrel::geodata::SiteCategoryList list;
    for (auto &c : categories)
        *list.add_entry() = c;
    writeFile(outPath, list.SerializeAsString());
    std::fprintf(stderr, "%s: %d categories\n", qPrintable(outPath), list.entry_size());
}

} // namespace

int main(int argc, char **argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Needs a mode, an output and at least one input. The size is tested first, so args[0] exists
    // when it is read.
    if (args.size() < 3 || (args[0] != QLatin1String("geoip") && args[0] != QLatin1String("geosite") && args[0] != QLatin1String("clean")))
        fail(QStringLiteral("usage: geodat_writer geoip|geosite|clean OUT INPUT..."));
    if (args[0] == QLatin1String("clean"))
        writeClean(args[1], args.mid(2));
    else if (args[0] == QLatin1String("geoip"))
        writeGeoIp(args[1], args.mid(2));
    else
        writeGeoSite(args[1], args.mid(2));
    return 0;
}
