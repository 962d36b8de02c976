/*
 * Converts DNS packets to Message and back. parse() walks the packet with a Reader, which checks
 * each read against the end and expands compressed names, so the records no longer depend on the
 * packet. build() uses a Writer that compresses names again, and falls back to a message without
 * records when the size limit is exceeded. In between, names are kept in uncompressed wire form,
 * as length-prefixed labels closed by a zero byte, and compared without regard to ASCII case. The
 * text helpers translate to and from dotted names.
 */
#include "dns_message.h"

#include <algorithm>
#include <cstring>

namespace dns {

namespace {

// A name may pass through this many compression pointers: enough for any real message, few
// enough that a packet of pointer chains costs next to nothing.
constexpr int kMaxPointerHops = 32;

// Done by hand because tolower() follows the locale, while DNS folds ASCII letters only.
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A cursor over bytes it does not own. _pos never passes _size, so left() cannot wrap around. A
// failed number or byte read leaves the position alone, but a failed name may have moved it, so
// callers give up at the first failure.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : _data(data), _size(size) {}

    size_t pos() const { return _pos; }
    size_t left() const { return _size - _pos; }

    bool u16(uint16_t &out) {
        if (left() < 2)
            return false;
        out = uint16_t(_data[_pos] << 8 | _data[_pos + 1]);
        _pos += 2;
        return true;
    }
    bool u32(uint32_t &out) {
        if (left() < 4)
            return false;
        out = uint32_t(_data[_pos]) << 24 | uint32_t(_data[_pos + 1]) << 16 | uint32_t(_data[_pos + 2]) << 8 | _data[_pos + 3];
        _pos += 4;
        return true;
    }
    // Appends instead of replacing: readRdata builds one rdata from several fields this way.
    bool bytes(size_t n, std::string &out) {
        if (left() < n)
            return false;
        out.append(reinterpret_cast<const char *>(_data + _pos), n);
        _pos += n;
        return true;
    }

    // Reads a possibly compressed name at the current position into uncompressed wire form.
    bool name(std::string &out) {
        out.clear();
        // p follows the pointers while _pos is set once, behind the first pointer, where the
        // packet goes on. For "www" followed by C0 0C the labels at offset 12 are copied after
        // "www", and reading resumes right after the 0C.
        size_t p = _pos;
        bool jumped = false;
        int hops = 0;
        for (;;) {
            if (p >= _size)
                return false;
            const uint8_t len = _data[p];
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= _size)
                    return false;
                const size_t target = size_t(len & 0x3F) << 8 | _data[p + 1];
                // Only backwards, and only so often: no loops, no pointer bombs.
                if (target >= p || ++hops > kMaxPointerHops)
                    return false;
                if (!jumped)
                    _pos = p + 2;
                jumped = true;
                p = target;
                continue;
            }
            if (len & 0xC0)
                return false;  // extended label types are not in use
            if (len == 0) {
                out.push_back('\0');
                if (!jumped)
                    _pos = p + 1;
                return out.size() <= kMaxName;
            }
            // Counts the length byte, the label and the closing zero that is still to come, so out
            // stays within kMaxName at each step.
            if (p + 1 + len > _size || out.size() + 1 + len + 1 > kMaxName)
                return false;
            out.push_back(char(len));
            out.append(reinterpret_cast<const char *>(_data + p + 1), len);
            p += 1 + len;
        }
    }

private:
    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

ParseStatus malformed(std::string *error, const char *text) {
    if (error)
        *error = text;
    return ParseStatus::Malformed;
}

// Rdata of the well-known types holds names that may be compressed against the whole packet:
// they are expanded here, so the record stands on its own.
bool readRdata(Reader &r, uint16_t type, uint16_t length, std::string &out) {
    // Where this rdata must stop. Each name is checked against it, since a name can start inside
    // the rdata and run on into the next record.
    const size_t end = r.pos() + length;
    if (r.left() < length)
        return false;
    std::string name;
    auto fixed = [&](size_t n) { return r.bytes(n, out); };
    auto nameField = [&] {
        if (!r.name(name) || r.pos() > end)
            return false;
        out += name;
        return true;
    };
    bool ok = true;
    switch (type) {
    case A: ok = length == 4 && fixed(4); break;
    case AAAA: ok = length == 16 && fixed(16); break;
    case NS:
    case CNAME:
    case PTR:
    case DNAME: ok = nameField(); break;
    case MX: ok = fixed(2) && nameField(); break;
    case SRV: ok = fixed(6) && nameField(); break;
    // Two names, then five 32-bit numbers. The expanded form thus ends in those 20 bytes, which
    // Cache::lifetime relies on to find the minimum field.
    case SOA: ok = nameField() && nameField() && r.pos() + 20 <= end && fixed(20); break;
    // Other types are copied byte for byte, with no search for names in them.
    default: return fixed(length);
    }
    // The fields must fill the stated length exactly: an MX of length 10 whose name ends after 9
    // bytes is refused.
    return ok && r.pos() == end;
}

bool readQuestion(Reader &r, Question &q) { return r.name(q.name) && r.u16(q.type) && r.u16(q.klass); }

bool readRecordFields(Reader &r, Record &rec) {
    uint16_t length = 0;
    return r.name(rec.name) && r.u16(rec.type) && r.u16(rec.klass) && r.u32(rec.ttl) && r.u16(length) &&
           readRdata(r, rec.type, length, rec.rdata);
}

// Remembers views into the names it is given, so the message must outlive it unchanged. Offsets
// count from the start of the output, which therefore has to be empty at first and hold just this
// one message.
class Writer {
public:
    explicit Writer(std::string &out) : _out(out) {}

    void u16(uint16_t v) {
        _out.push_back(char(v >> 8));
        _out.push_back(char(v & 0xFF));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v & 0xFFFF));
    }

    // Writes a wire-form name, pointing at an earlier copy of its longest known suffix.
    void name(std::string_view wire) {
        size_t i = 0;
        while (i < wire.size() && wire[i] != 0) {
            const std::string_view suffix = wire.substr(i);
            for (const auto &[known, offset] : _names) {
                if (sameName(known, suffix)) {
                    u16(uint16_t(0xC000 | offset));
                    return;
                }
            }
            // A pointer has 14 bits for the offset, so a name starting at 0x4000 or later cannot
            // be pointed at and is not remembered.
            if (_out.size() < 0x4000)
                _names.emplace_back(suffix, uint16_t(_out.size()));
            const size_t len = uint8_t(wire[i]);
            _out.append(wire.data() + i, 1 + len);
            i += 1 + len;
        }
        _out.push_back('\0');
    }

    void record(const Record &rec) {
        name(rec.name);
        u16(rec.type);
        u16(rec.klass);
        u32(rec.ttl);
        // The length is known only after compression, so a zero holds its place and is overwritten
        // below.
        const size_t lengthAt = _out.size();
        u16(0);
        const size_t start = _out.size();
        // Names are compressed only in these long-established types. SOA, SRV and DNAME go out
        // with their names in full, which a receiver can read without knowing the type.
        switch (rec.type) {
        case NS:
        case CNAME:
        case PTR: name(rec.rdata); break;
        case MX:
            // The name follows the two preference bytes; rdata too short to hold one is written as
            // it is.
            if (rec.rdata.size() > 2) {
                _out.append(rec.rdata, 0, 2);
                name(std::string_view(rec.rdata).substr(2));
                break;
            }
            [[fallthrough]];
        default: _out += rec.rdata; break;
        }
        const size_t length = _out.size() - start;
        _out[lengthAt] = char(length >> 8);
        _out[lengthAt + 1] = char(length & 0xFF);
    }

private:
    std::string &_out;
    std::vector<std::pair<std::string_view, uint16_t>> _names;
};

void writeMessage(const Message &m, bool withRecords, std::string &out) {
    out.clear();
    Writer w(out);
    const size_t extra = m.edns ? 1 : 0;
    w.u16(m.id);
    // Without records the truncation flag is set, which tells the client to ask again over TCP.
    // The questions and the OPT record are still sent.
    w.u16(withRecords ? m.flags : uint16_t(m.flags | kFlagTc));
    w.u16(uint16_t(m.questions.size()));
    w.u16(withRecords ? uint16_t(m.answers.size()) : 0);
    w.u16(withRecords ? uint16_t(m.authority.size()) : 0);
    w.u16(uint16_t((withRecords ? m.additional.size() : 0) + extra));
    for (const Question &q : m.questions) {
        w.name(q.name);
        w.u16(q.type);
        w.u16(q.klass);
    }
    if (withRecords) {
        for (const auto *section : {&m.answers, &m.authority, &m.additional})
            for (const Record &rec : *section)
                w.record(rec);
    }
    if (m.edns) {
        // An OPT record has the root name, a single zero byte, and carries the accepted UDP size
        // in its class field. With zero TTL and length it takes 1 + 2 + 2 + 4 + 2 = 11 bytes.
        out.push_back('\0');
        w.u16(OPT);
        w.u16(kEdnsSize);
        w.u32(0);
        w.u16(0);
    }
}

} // namespace

// When the result is Malformed, out already holds the id and flags along with whatever was read
// before the bad part; when TooShort, it is empty.
ParseStatus parse(const uint8_t *data, size_t size, Message &out, std::string *error) {
    out = Message();
    Reader r(data, size);
    uint16_t counts[4] = {};
    if (size < kHeaderSize) {
        if (error)
            *error = "shorter than a header";
        return ParseStatus::TooShort;
    }
    r.u16(out.id);
    r.u16(out.flags);
    for (uint16_t &c : counts)
        r.u16(c);
    // Every question takes at least 5 bytes and every record 11: counts the packet cannot hold
    // are refused before anything is reserved for them.
    const size_t least = size_t(counts[0]) * 5 + (size_t(counts[1]) + counts[2] + counts[3]) * 11;
    // The smallest question is 1 + 2 + 2 bytes, the smallest record 1 + 2 + 2 + 4 + 2. A 100-byte
    // packet claiming 65535 answers would need 720885 bytes and stops here.
    if (least > r.left())
        return malformed(error, "counts exceed the packet");
    out.questions.resize(counts[0]);
    for (Question &q : out.questions) {
        if (!readQuestion(r, q))
            return malformed(error, "bad question");
    }
    std::vector<Record> *sections[] = {&out.answers, &out.authority, &out.additional};
    for (int s = 0; s < 3; ++s) {
        sections[s]->reserve(counts[s + 1]);
        for (uint16_t i = 0; i < counts[s + 1]; ++i) {
            Record rec;
            if (!readRecordFields(r, rec))
                return malformed(error, "bad record");
            // OPT is allowed once, among the additional records and under the root name. It is
            // turned into edns and ednsSize and not kept as a record, so writeMessage can add its
            // own without sending two.
            if (rec.type == OPT) {
                if (s != 2 || out.edns || rec.name.size() != 1)
                    return malformed(error, "misplaced OPT record");
                out.edns = true;
                out.ednsSize = rec.klass;
                continue;
            }
            sections[s]->push_back(std::move(rec));
        }
    }
    if (r.left() != 0)
        return malformed(error, "bytes after the last record");
    return ParseStatus::Ok;
}

std::string build(const Message &message, size_t maxSize) {
    std::string out;
    out.reserve(512);
    writeMessage(message, true, out);
    if (out.size() > maxSize)
        writeMessage(message, false, out);
    return out;
}

// One trailing dot is dropped, so "example.com." equals "example.com", and both "" and "." give
// the root, a lone zero byte. Empty labels as in "a..b" and labels over 63 bytes give false, with
// wire left partly written.
bool nameFromText(std::string_view text, std::string &wire) {
    wire.clear();
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    while (!text.empty()) {
        const size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63)
            return false;
        wire.push_back(char(label.size()));
        wire.append(label);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
        if (text.empty())
            return false;
    }
    wire.push_back('\0');
    return wire.size() <= kMaxName;
}

// Gives lower case without a trailing dot, and an empty text for the root. Unusual bytes become a
// backslash and three decimal digits: a dot inside a label turns into "\046" and cannot pass for a
// separator.
std::string nameToText(std::string_view wire) {
    std::string out;
    out.reserve(wire.size());
    size_t i = 0;
    while (i < wire.size() && wire[i] != 0) {
        const size_t len = uint8_t(wire[i]);
        if (!out.empty())
            out.push_back('.');
        for (size_t k = 1; k <= len && i + k < wire.size(); ++k) {
            const char c = lowerByte(wire[i + k]);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '*') {
                out.push_back(c);
            } else {
                const unsigned v = uint8_t(c);
                out.push_back('\\');
                out.push_back(char('0' + v / 100));
                out.push_back(char('0' + v / 10 % 10));
                out.push_back(char('0' + v % 10));
            }
        }
        i += 1 + len;
    }
    return out;
}

std::string lowerName(std::string_view wire) {
    std::string out(wire);
    // Length bytes are at most 63: lowering them changes nothing.
    for (char &c : out)
        c = lowerByte(c);
    return out;
}

// Works on whole wire names: length bytes are at most 63, below 'A', so folding case leaves them
// alone and label borders have to match too.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerByte(a[i]) != lowerByte(b[i]))
            return false;
    }
    return true;
}

// Any length but 4 is labelled AAAA, so the caller passes 4 or 16.
Record addressRecord(std::string_view name, const uint8_t *address, size_t length, uint32_t ttl) {
    Record r;
    r.name = std::string(name);
    r.type = length == 4 ? A : AAAA;
    r.ttl = ttl;
    r.rdata.assign(reinterpret_cast<const char *>(address), length);
    return r;
}

std::vector<std::string> answerAddresses(const Message &message, std::string_view qname, uint16_t type) {
    std::vector<std::string> chain{lowerName(qname)};
    // CNAME records may come in any order: follow them until the chain stops growing.
    for (size_t round = 0; round < message.answers.size(); ++round) {
        // For the question a and the records b to c, a to b, the first round adds only b and the
        // second adds c. A target already in the chain is not added again, so a CNAME loop ends,
        // and as each record adds at most one name, as many rounds as records are enough.
        bool grew = false;
        for (const Record &r : message.answers) {
            if (r.type != CNAME)
                continue;
            const std::string owner = lowerName(r.name);
            const std::string target = lowerName(r.rdata);
            if (std::find(chain.begin(), chain.end(), owner) != chain.end() &&
                std::find(chain.begin(), chain.end(), target) == chain.end()) {
                chain.push_back(target);
                grew = true;
            }
        }
        if (!grew)
            break;
    }
    // Collected only once the chain is complete, as an address may stand before the CNAME leading
    // to it. Records of names outside the chain are left out. The results are raw address bytes,
    // in packet order.
    std::vector<std::string> out;
    for (const Record &r : message.answers) {
        if (r.type != type || r.klass != kClassIn)
            continue;
        const std::string owner = lowerName(r.name);
        if (std::find(chain.begin(), chain.end(), owner) != chain.end())
            out.push_back(r.rdata);
    }
    return out;
}

} // namespace dns
