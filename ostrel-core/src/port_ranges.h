/*
 * Keeps a port list as inclusive pairs: parse() replaces them from text, contains() tests a port
 * against them.
 */
#pragma once

#include <QString>
#include <utility>
#include <vector>

// Port list "80", "8000-9000" or "80/443/8000-9000".
class PortRanges {
public:
    bool parse(const QString &text);
    bool contains(quint16 port) const;
    const std::vector<std::pair<quint16, quint16>> &ranges() const { return _ranges; }

private:
    std::vector<std::pair<quint16, quint16>> _ranges;
};
