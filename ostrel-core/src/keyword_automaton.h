#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Many byte patterns found in one pass over a text (Aho-Corasick). Each pattern carries values
// (rule positions); a query answers the lowest value of every pattern that occurs in the text,
// so thousands of keywords cost one walk over the host name.
class KeywordAutomaton {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Patterns may repeat; an empty pattern is ignored.
    void add(std::string_view pattern, uint32_t value);
    // Must be called once after the last add and before any query.
    void build();
    bool empty() const { return _patternCount == 0; }

    // The lowest value >= from of the patterns occurring in text; kNone when none.
    uint32_t lowest(std::string_view text, uint32_t from = 0) const;
    // Calls f(value) for every value of every pattern occurring in text (a value may come more
    // than once).
    template <typename F>
    void forEachValue(std::string_view text, F &&f) const {
        uint32_t state = 0;
        for (const char c : text) {
            state = step(state, static_cast<unsigned char>(c));
            for (uint32_t s = _nodes[state].hasOwn ? state : _nodes[state].dict; s != 0; s = _nodes[s].dict) {
                for (uint32_t i = _nodes[s].valuesBegin; i < _nodes[s].valuesEnd; ++i)
                    f(_values[i]);
            }
        }
    }

private:
    struct Node {
        uint32_t edgesBegin = 0;  // children, sorted by byte, in _edges
        uint32_t edgesEnd = 0;
        uint32_t fail = 0;
        uint32_t dict = 0;        // nearest state on the fail chain with values of its own (0: none)
        uint32_t valuesBegin = 0; // this state's own values, sorted, in _values
        uint32_t valuesEnd = 0;
        uint32_t lowest = kNone;  // lowest value of this state and its whole fail chain
        bool hasOwn = false;
    };
    struct Edge {
        unsigned char byte;
        uint32_t next;
    };
    uint32_t child(uint32_t state, unsigned char byte) const;
    uint32_t step(uint32_t state, unsigned char byte) const;

    // Build input: the trie in insertion form.
    std::vector<std::pair<std::string, uint32_t>> _pending;
    std::vector<Node> _nodes;
    std::vector<Edge> _edges;
    std::vector<uint32_t> _values;
    uint32_t _root[256] = {};  // transitions of the root, complete
    size_t _patternCount = 0;
};
