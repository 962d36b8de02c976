// The bundled core's profile reader: YAML text to ordered JSON, then the configuration checks.
// Hostile profiles (subscriptions, files, QR codes) reach exactly this path.
#include "core_config.h"
#include "yaml_json.h"

#include "../fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Json root;
    try {
        root = YamlJson::parse(fuzzBytes(data, size));
    } catch (const ConfigError &) {
        return 0;
    }
    // Whatever was read must be sendable to the client.
    (void)jsonBytes(root);
    try {
        (void)ConfigParser::parse(root);
    } catch (const ConfigError &) {
    }
    return 0;
}
