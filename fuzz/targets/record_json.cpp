// Record reading from JSON: stored rows and preferences, the core's parsed profile, release notes
// and public-IP answers from the network. The first line of the input picks the reader, the rest
// is the JSON text. A stored record that was read writes a JSON form that reads back as the same
// record.
#include "common/common_print.h"
#include "profile_and_network/request.h"
#include "models/changelog.h"
#include "models/config.h"
#include "models/dravo_config.h"
#include "models/patch_dravo_config.h"
#include "models/profile.h"
#include "models/rule.h"
#include "models/runtime.h"

#include "../fuzz_support.h"

namespace {

template <typename R>
void roundTrip(const Json &json) {
    R record;
    try {
        record = R::fromJson(json);
    } catch (const AppException &) {
        return;
    }
    const Json written = record.toJson();
    FUZZ_CHECK(R::fromJson(written) == record, "%s", written.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// A reader whose record has no written form to read back (the core's parsed profile).
template <typename R>
void readOnly(const Json &json) {
    try {
        (void)R::fromJson(json);
    } catch (const AppException &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        commonPrint().setConsole([](const QString &) {});
        return true;
    }();
    (void)quiet;
    const FuzzSplit input = fuzzSplitLine(fuzzBytes(data, size));
    const QByteArray kind = input.head.trimmed();
    if (kind == "release") {
        // The release service's body text with its changelog block.
        const QString body = QString::fromUtf8(input.body);
        (void)parseReleaseBody(body);
        (void)parseReleaseChangelog(body);
        (void)scopeReleaseNotes(body);
        return 0;
    }
    if (kind == "ruleline") {
        // A rule line typed by the user or found in a profile.
        try {
            roundTrip<Rule>(Rule::parseStrict(QString::fromUtf8(input.body)).toJson());
        } catch (const AppException &) {
        }
        return 0;
    }
    const Json json = Json::parse(input.body.cbegin(), input.body.cend(), nullptr, false);
    if (json.is_discarded())
        return 0;
    if (kind == "profile")
        roundTrip<Profile>(json);
    else if (kind == "rule")
        roundTrip<Rule>(json);
    else if (kind == "config")
        roundTrip<Config>(json);
    else if (kind == "dravo")
        readOnly<DravoConfig>(json);
    else if (kind == "patch")
        roundTrip<PatchDravoConfig>(json);
    else if (kind == "tracker")
        roundTrip<TrackerInfo>(json);
    else if (kind == "ip") {
        for (const IpService &service : defaultIpServices()) {
            try {
                (void)service.reader(json);
            } catch (const std::exception &) {
            }
        }
    }
    return 0;
}
