/*
 * Builds a byte-matching automaton from queued patterns and finds the lowest value among the
 * patterns a text contains. add() only queues; build() turns the queue into a trie, lays it out in
 * flat arrays and links each state to its longest proper suffix that is also a state. Queries then
 * walk the text through step() and change nothing. State 0 is the root and doubles as "none" for
 * children and dictionary links. Bytes are compared exactly, so letter case matters.
 */
#include "keyword_automaton.h"

#include <algorithm>
#include <deque>
#include <map>

// The value should be below kNone, which queries answer for no match. The root never gets values
// because empty patterns are dropped, and the dictionary links rely on that.
void KeywordAutomaton::add(std::string_view pattern, uint32_t value) {
    if (pattern.empty())
        return;
    _pending.emplace_back(std::string(pattern), value);
    ++_patternCount;
}

void KeywordAutomaton::build() {
    // A plain trie first, with ordered children, then laid out flat in breadth-first order.
    struct Build {
        std::map<unsigned char, uint32_t> children;
        std::vector<uint32_t> values;
    };
    std::vector<Build> trie(1);
    for (const auto &[pattern, value] : _pending) {
        uint32_t state = 0;
        for (const char c : pattern) {
            const auto byte = static_cast<unsigned char>(c);
            const auto it = trie[state].children.find(byte);
            if (it != trie[state].children.end()) {
                state = it->second;
            } else {
                trie.emplace_back();
                const auto next = uint32_t(trie.size() - 1);
                // trie is indexed afresh here because emplace_back() may have moved its elements.
                trie[state].children.emplace(byte, next);
                state = next;
            }
        }
        trie[state].values.push_back(value);
    }
    // The queue is released, so a second build() would start from an empty trie and lose every
    // pattern.
    _pending.clear();
    _pending.shrink_to_fit();

    // Renumber breadth first: a state's fail target always comes before it.
    std::vector<uint32_t> order;
    std::vector<uint32_t> newIndex(trie.size(), 0);
    order.reserve(trie.size());
    order.push_back(0);
    for (size_t i = 0; i < order.size(); ++i) {
        for (const auto &[byte, next] : trie[order[i]].children) {
            newIndex[next] = uint32_t(order.size());
            order.push_back(next);
        }
    }
    _nodes.assign(trie.size(), Node());
    _edges.clear();
    _values.clear();
    for (size_t i = 0; i < order.size(); ++i) {
        Build &b = trie[order[i]];
        Node &n = _nodes[i];
        n.edgesBegin = uint32_t(_edges.size());
        // The map yields children in byte order, which child() needs to stop early.
        for (const auto &[byte, next] : b.children)
            _edges.push_back({byte, newIndex[next]});
        n.edgesEnd = uint32_t(_edges.size());
        // Sorted values let lowest() use a binary search and make the front one the smallest.
        std::sort(b.values.begin(), b.values.end());
        b.values.erase(std::unique(b.values.begin(), b.values.end()), b.values.end());
        n.valuesBegin = uint32_t(_values.size());
        _values.insert(_values.end(), b.values.begin(), b.values.end());
        n.valuesEnd = uint32_t(_values.size());
        n.hasOwn = !b.values.empty();
        n.lowest = n.hasOwn ? b.values.front() : kNone;
    }
    for (uint32_t &r : _root)
        r = 0;
    // Bytes without a child of the root keep 0, so the scan stays at the root on them.
    for (uint32_t e = _nodes[0].edgesBegin; e < _nodes[0].edgesEnd; ++e)
        _root[_edges[e].byte] = _edges[e].next;

    // Fail and dictionary links, breadth first.
    for (uint32_t s = 1; s < _nodes.size(); ++s) {
        for (uint32_t e = _nodes[s].edgesBegin; e < _nodes[s].edgesEnd; ++e) {
            const unsigned char byte = _edges[e].byte;
            const uint32_t next = _edges[e].next;
            // The child's fail target is found by trying the same byte from the parent's fail
            // state, then further down that chain. With "he" and "she", the state "sh" fails to
            // "h", which has a child for 'e', so "she" fails to "he". Children of the root keep
            // the default 0.
            uint32_t f = _nodes[s].fail;
            uint32_t target = 0;
            for (;;) {
                const uint32_t c = f == 0 ? _root[byte] : child(f, byte);
                if (c != 0 && c != next) {
                    target = c;
                    break;
                }
                if (f == 0)
                    break;
                f = _nodes[f].fail;
            }
            _nodes[next].fail = target;
        }
    }
    for (uint32_t s = 1; s < _nodes.size(); ++s) {
        const uint32_t f = _nodes[s].fail;
        // Fail targets have lower numbers, so f already holds its final dict and lowest when s
        // reads them.
        _nodes[s].dict = _nodes[f].hasOwn ? f : _nodes[f].dict;
        _nodes[s].lowest = std::min(_nodes[s].lowest, _nodes[f].lowest);
    }
}

uint32_t KeywordAutomaton::child(uint32_t state, unsigned char byte) const {
    const Node &n = _nodes[state];
    for (uint32_t e = n.edgesBegin; e < n.edgesEnd; ++e) {
        if (_edges[e].byte == byte)
            return _edges[e].next;
        // Edges are sorted by byte, so no later one can match.
        if (_edges[e].byte > byte)
            break;
    }
    return 0;
}

uint32_t KeywordAutomaton::step(uint32_t state, unsigned char byte) const {
    while (state != 0) {
        const uint32_t next = child(state, byte);
        if (next != 0)
            return next;
        // Each fail link leads to a shorter suffix, so the loop ends at the root at the latest. A
        // byte deepens the state by at most one, which keeps the total of these hops within the
        // text length.
        state = _nodes[state].fail;
    }
    return _root[byte];
}

uint32_t KeywordAutomaton::lowest(std::string_view text, uint32_t from) const {
    if (_nodes.empty())
        return kNone;
    uint32_t best = kNone;
    uint32_t state = 0;
    for (const char c : text) {
        state = step(state, static_cast<unsigned char>(c));
        // Nothing on this chain can improve on best; this also skips states without any values.
        if (_nodes[state].lowest >= best)
            continue;
        if (_nodes[state].lowest >= from) {
            best = _nodes[state].lowest;
            continue;
        }
        // Some values on this chain lie below `from`: look at each.
        for (uint32_t s = _nodes[state].hasOwn ? state : _nodes[state].dict; s != 0; s = _nodes[s].dict) {
            // With "she" as 7, "he" as 3 and from 5, the text "she" reaches a chain whose lowest
            // is 3. The walk takes 7 from "she", finds nothing from 5 up in "he", and the answer
            // is 7.
            const auto begin = _values.begin() + _nodes[s].valuesBegin, end = _values.begin() + _nodes[s].valuesEnd;
            const auto it = std::lower_bound(begin, end, from);
            if (it != end && *it < best)
                best = *it;
        }
    }
    return best;
}
