/*
 * Keeps one entry per name, lower-case and without a final dot, with its addresses as raw bytes in
 * network order. Whichever source creates an entry owns it and later addresses from the other
 * source are dropped, so the configuration's names must be added before addFile() for them to win.
 */
#include "hosts_table.h"

#include "dns_message.h"

#include <QFile>

namespace dns {

void HostsTable::addMap(const QMap<QString, QList<QHostAddress>> &hosts) {
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        for (const QHostAddress &a : it.value())
            add(it.key(), a, false);
    }
}

void HostsTable::add(const QString &name, const QHostAddress &address) { add(name, address, false); }

void HostsTable::add(const QString &rawName, const QHostAddress &raw, bool fromFile) {
    QString name = rawName.trimmed().toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // Checked before try_emplace, since even an entry without addresses makes find() report the
    // name as listed.
    if (name.isEmpty() || raw.isNull())
        return;
    auto [it, fresh] = _entries.try_emplace(name.toStdString());
    Entry &e = it->second;
    if (fresh)
        e.fromFile = fromFile;
    else if (e.fromFile != fromFile)
        return;  // the configuration's entry wins over the file's
    // An IPv4-mapped IPv6 address also converts, so it is stored as 4 bytes under A.
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    if (isV4) {
        const uint8_t bytes[4] = {uint8_t(v4 >> 24), uint8_t(v4 >> 16), uint8_t(v4 >> 8), uint8_t(v4)};
        e.v4.emplace_back(reinterpret_cast<const char *>(bytes), 4);
    } else {
        const Q_IPV6ADDR v6 = raw.toIPv6Address();
        e.v6.emplace_back(reinterpret_cast<const char *>(v6.c), 16);
    }
}

bool HostsTable::addFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A hosts file is small; a huge one is cut off rather than read whole.
    const QByteArray content = file.read(4 * 1024 * 1024);
    for (QByteArray line : content.split('\n')) {
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        // simplified() turns tabs, runs of spaces and a trailing carriage return into single
        // separators or nothing. A blank line gives one empty field and is skipped below.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        QHostAddress address;
        // Link-local IPv6 entries carry a zone ("fe80::1%eth0"): not reachable by name here.
        if (fields[0].contains('%') || !address.setAddress(QString::fromLatin1(fields[0])))
            continue;
        for (int i = 1; i < fields.size(); ++i) {
            std::string wire;
            // The wire form is discarded; the call only filters out names that cannot be encoded.
            if (nameFromText(fields[i].toStdString(), wire))
                add(QString::fromLatin1(fields[i]), address, true);
        }
    }
    return true;
}

// A listed name without addresses of the type gives true and an empty list. Types other than A and
// AAAA leave out untouched.
bool HostsTable::find(const std::string &name, uint16_t type, std::vector<std::string> &out) const {
    const auto it = _entries.find(name);
    if (it == _entries.end())
        return false;
    if (type == A)
        out = it->second.v4;
    else if (type == AAAA)
        out = it->second.v6;
    return true;
}

} // namespace dns
