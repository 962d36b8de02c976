/*
 * Builds a complete proxy profile in memory as one JSON object, with nothing random in it, so
 * every call returns the same content. Each large section is filled as a local array and then
 * moved into the profile, which avoids copying it. The sections refer to each other by name:
 * groups list proxies, and rules name groups, so a change to a name pattern or a count has to be
 * carried through to the places that use it.
 */
#pragma once

// The large profile the benchmarks share: 2,000 proxies, 300 groups of 40 members, 20,000 rules
// (the last one MATCH), one proxy and one rule provider, a "dns" section.

#include "common/json.h"

#include <string>

inline Json generatedProfile() {
    Json profile = Json::object();
    profile["mixed-port"] = 7890;
    profile["allow-lan"] = false;
    profile["mode"] = "rule";
    profile["log-level"] = "info";
    profile["dns"] = {{"enable", true},
                      {"ipv6", false},
                      {"enhanced-mode", "fake-ip"},
                      {"nameserver", {"https://resolver.example/dns-query", "tls://1.0.0.1"}}};
    Json proxies = Json::array();
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        // The quotes, the bar and the emoji in the name, and the colon followed by a space in the
        // password, force a writer or parser to deal with quoting and non-ASCII text.
        proxies.push_back({{"name", "Node " + n + " | \"HK\" 🇭🇰"},
                           {"type", i % 3 == 0 ? "ss" : i % 3 == 1 ? "vmess" : "trojan"},
                           {"server", "node" + n + ".example.net"},
                           {"port", 10000 + i},
                           {"cipher", "aes-128-gcm"},
                           {"password", "p@ss: " + n},
                           {"udp", true},
                           {"ws-opts", {{"path", "/ws?ed=2048"}, {"headers", {{"Host", "cdn.example.net"}}}}}});
    }
    profile["proxies"] = std::move(proxies);
    Json groups = Json::array();
    for (int g = 0; g < 300; ++g) {
        Json members = Json::array();
        // The modulo keeps every index within the 2,000 proxies, and the string must equal the
        // proxy's name exactly. Group 299 ends with (11063 + 429) % 2000 = 1492. Steps of 11 reach
        // at most 429, so no proxy occurs twice in a group.
        for (int m = 0; m < 40; ++m)
            members.push_back("Node " + std::to_string((g * 37 + m * 11) % 2000) + " | \"HK\" 🇭🇰");
        groups.push_back({{"name", "Group " + std::to_string(g)},
                          {"type", g % 2 == 0 ? "select" : "url-test"},
                          {"url", "https://www.gstatic.com/generate_204"},
                          {"interval", 300},
                          {"proxies", std::move(members)}});
    }
    profile["proxy-groups"] = std::move(groups);
    profile["proxy-providers"] = {{"sub", {{"type", "http"}, {"url", "https://example.com/sub"}, {"interval", 3600}}}};
    profile["rule-providers"] = {{"ads", {{"type", "http"}, {"behavior", "domain"}, {"url", "https://example.com/ads"}}}};
    Json rules = Json::array();
    for (int i = 0; i < 19999; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: rules.push_back("DOMAIN-SUFFIX,site" + n + ".example.com,Group " + std::to_string(i % 300)); break;
        case 1: rules.push_back("IP-CIDR,10." + std::to_string(i % 256) + ".0.0/16,DIRECT,no-resolve"); break;
        case 2: rules.push_back("DOMAIN-KEYWORD,keyword" + n + ",REJECT"); break;
        default: rules.push_back("GEOIP,CN,Group " + std::to_string(i % 300)); break;
        }
    }
    rules.push_back("MATCH,Group 0");
    profile["rules"] = std::move(rules);
    return profile;
}
