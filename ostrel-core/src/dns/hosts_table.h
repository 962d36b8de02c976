#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace dns {

// Fixed names and their addresses: the configuration's "hosts" and, when asked, the system's
// hosts file. The first source that names a host answers for it.
class HostsTable {
public:
    void addMap(const QMap<QString, QList<QHostAddress>> &hosts);
    // Reads a hosts file ("address name [alias...]", '#' comments); names already known keep
    // their addresses. False when the file cannot be read.
    bool addFile(const QString &path);
    void add(const QString &name, const QHostAddress &address);

    // Whether the name (lower-case dotted text) is listed; its addresses of the type (4-byte for
    // A, 16-byte for AAAA) go to out.
    bool find(const std::string &name, uint16_t type, std::vector<std::string> &out) const;
    bool isEmpty() const { return _entries.empty(); }

private:
    struct Entry {
        std::vector<std::string> v4;
        std::vector<std::string> v6;
        bool fromFile = false;
    };
    void add(const QString &name, const QHostAddress &address, bool fromFile);

    std::unordered_map<std::string, Entry> _entries;
};

} // namespace dns
