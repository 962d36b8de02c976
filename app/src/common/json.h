#pragma once

#include <nlohmann/json.hpp>

// The one JSON type: key order is data (configuration maps, core messages, records).
using Json = nlohmann::ordered_json;
