// The core's DNS wire format and its server's answer to one datagram: any bytes are read with
// every length, count and compression pointer checked. A message that reads is written again
// and reads the same; the server's answer, when it gives one at once, is a well-formed response
// to the same id.
#include "dns/dns_message.h"
#include "dns/dns_service.h"

#include "../fuzz_support.h"

using namespace dns;

namespace {

DnsService &service() {
    // Made once and kept to the end of the process: fake-ip mode with a hosts entry, so names
    // are answered without any upstream (the one configured is never reached here).
    static DnsService *dns = [] {
        auto *d = new DnsService;
        const Json section = {{"enable", true}, {"enhanced-mode", "fake-ip"}, {"fake-ip-filter", {"+.filtered.test"}},
                              {"nameserver", {"127.0.0.1:9"}}, {"use-system-hosts", false}};
        d->configure(DnsConfig::parse(section, nullptr), {{QStringLiteral("fixed.test"), {QHostAddress(QStringLiteral("10.0.0.1"))}}},
                     nullptr);
        return d;
    }();
    return *dns;
}

bool sameRecords(const std::vector<Record> &a, const std::vector<Record> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!sameName(a[i].name, b[i].name) || a[i].type != b[i].type || a[i].klass != b[i].klass || a[i].ttl != b[i].ttl ||
            lowerName(a[i].rdata) != lowerName(b[i].rdata))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Message m;
    if (parse(data, size, m) == ParseStatus::Ok) {
        const std::string again = build(m);
        Message back;
        FUZZ_CHECK(parse(again, back) == ParseStatus::Ok, "a written message does not read");
        FUZZ_CHECK(back.id == m.id && back.questions.size() == m.questions.size());
        if (!(back.flags & kFlagTc) || (m.flags & kFlagTc)) {
            FUZZ_CHECK(sameRecords(back.answers, m.answers) && sameRecords(back.authority, m.authority) &&
                           sameRecords(back.additional, m.additional),
                       "records changed on the way");
        }
        for (const Question &q : m.questions) {
            std::string text = nameToText(q.name), wire;
            (void)nameFromText(text, wire);
        }
    }
    std::string response;
    if (service().answerLocally(std::string_view(reinterpret_cast<const char *>(data), size), response)) {
        Message r;
        FUZZ_CHECK(parse(response, r) == ParseStatus::Ok && r.isResponse(), "the server's answer does not read");
        FUZZ_CHECK(size >= 2 && r.id == (uint16_t(data[0]) << 8 | data[1]), "the answer has another id");
        FUZZ_CHECK(response.size() <= 4096, "an answer larger than a datagram may be");
    }
    return 0;
}
