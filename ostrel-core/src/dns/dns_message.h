#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// DNS messages on the wire (RFC 1035, EDNS of RFC 6891). Reading never trusts a length or a
// count: every read is checked against the end of the packet, compression pointers may only
// point backwards and are followed a bounded number of times, and a name stays within 255 bytes.
// Names are kept in uncompressed wire form (length-prefixed labels, ending with the empty label).
namespace dns {

enum Type : uint16_t {
    A = 1,
    NS = 2,
    CNAME = 5,
    SOA = 6,
    PTR = 12,
    MX = 15,
    TXT = 16,
    AAAA = 28,
    SRV = 33,
    DNAME = 39,
    OPT = 41,
};

enum Rcode : uint8_t {
    NoError = 0,
    FormErr = 1,
    ServFail = 2,
    NxDomain = 3,
    NotImp = 4,
    Refused = 5,
};

constexpr uint16_t kClassIn = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxName = 255;
// The EDNS payload size this system offers and asks for (the size that avoids fragmentation).
constexpr uint16_t kEdnsSize = 1232;

// Header flag bits.
constexpr uint16_t kFlagQr = 0x8000;
constexpr uint16_t kFlagAa = 0x0400;
constexpr uint16_t kFlagTc = 0x0200;
constexpr uint16_t kFlagRd = 0x0100;
constexpr uint16_t kFlagRa = 0x0080;
inline uint8_t opcodeOf(uint16_t flags) { return uint8_t((flags >> 11) & 0xF); }
inline uint8_t rcodeOf(uint16_t flags) { return uint8_t(flags & 0xF); }

struct Question {
    std::string name;  // wire form as received (case kept)
    uint16_t type = 0;
    uint16_t klass = kClassIn;
};

struct Record {
    std::string name;   // wire form
    uint16_t type = 0;
    uint16_t klass = kClassIn;
    uint32_t ttl = 0;
    std::string rdata;  // names inside the well-known types are stored uncompressed
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authority;
    std::vector<Record> additional;  // without the OPT record, which is read into the fields below
    bool edns = false;
    uint16_t ednsSize = 0;  // the sender's UDP payload size

    uint8_t rcode() const { return rcodeOf(flags); }
    bool isResponse() const { return flags & kFlagQr; }
};

enum class ParseStatus {
    Ok,
    TooShort,      // not even a header: nothing can be answered
    Malformed,     // a header was read; the rest is not a valid message
};

// Reads a whole message. On Malformed, `out.id` and `out.flags` hold the header.
ParseStatus parse(const uint8_t *data, size_t size, Message &out, std::string *error = nullptr);
inline ParseStatus parse(std::string_view bytes, Message &out, std::string *error = nullptr) {
    return parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out, error);
}

// Writes a message, compressing owner names against the names already written. Records that do
// not fit within maxSize are left out and the truncation flag is set.
std::string build(const Message &message, size_t maxSize = 65535);

// "www.example.com" (or with a trailing dot) to wire form; false for an empty label, a label over
// 63 bytes or a name over 255.
bool nameFromText(std::string_view text, std::string &wire);
// Wire form to lower-case dotted text without the trailing dot ("" for the root). Bytes that are
// not letters, digits, '-', '_' or '*' are escaped as \DDD, so a label can never pass for two.
std::string nameToText(std::string_view wire);
// Lower-case wire form: names compare case-insensitively.
std::string lowerName(std::string_view wire);
bool sameName(std::string_view a, std::string_view b);

// A record with an address: A (4 bytes) or AAAA (16 bytes).
Record addressRecord(std::string_view name, const uint8_t *address, size_t length, uint32_t ttl);

// The addresses (4 or 16 bytes each) of type A or AAAA answering the question name, following
// the CNAME chain within the answer section.
std::vector<std::string> answerAddresses(const Message &message, std::string_view qname, uint16_t type);

} // namespace dns
