// The headers of a subscription download: the input is a raw header block ("name: value" lines,
// repeated names kept), read the way a profile update reads it: the file name from
// "content-disposition" and the traffic figures from "subscription-userinfo".
#include "profile_and_network/http_client.h"
#include "profile_and_network/request.h"
#include "models/profile.h"

#include "../fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HttpResponse response;
    for (const QByteArray &line : fuzzBytes(data, size).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    (void)response.headerValues("subscription-userinfo");
    const std::optional<QString> disposition = response.header("content-disposition");
    const std::optional<QString> userInfo = response.header("subscription-userinfo");
    (void)getFileNameForDisposition(disposition);
    const SubscriptionInfo info = SubscriptionInfo::formHString(userInfo);
    // The figures are stored as JSON and read back from the database.
    FUZZ_CHECK(SubscriptionInfo::fromJson(info.toJson()) == info);
    return 0;
}
