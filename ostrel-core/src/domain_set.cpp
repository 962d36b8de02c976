/*
 * Sorts entries by their prefix into four sets, so a lookup costs a few hash probes per label of
 * the host instead of a scan.
 */
#include "domain_set.h"

#include "conn_metadata.h"

void DomainSet::add(const QString &raw) {
    QString e = dnsName(raw.trimmed());
    if (e.isEmpty())
        return;
    ++_count;
    if (e.startsWith(QLatin1String("+.")))
        _suffixPlus.insert(e.mid(2));
    else if (e.startsWith(QLatin1String("*.")))
        _oneLabel.insert(e.mid(2));
    else if (e.startsWith(QLatin1Char('.')))
        _suffixOnly.insert(e.mid(1));
    else
        _exact.insert(e);
}

bool DomainSet::contains(const QString &rawHost) const {
    const QString host = dnsName(rawHost);
    if (_exact.contains(host) || _suffixPlus.contains(host))
        return true;
    // Walks up the parents: a.b.example.com tries b.example.com, example.com, then com. Only the
    // first parent may match a "*." entry, so "*.example.com" refuses this host.
    int dot = host.indexOf(QLatin1Char('.'));
    bool first = true;
    while (dot >= 0) {
        const QString parent = host.mid(dot + 1);
        if (_suffixPlus.contains(parent) || _suffixOnly.contains(parent))
            return true;
        if (first && _oneLabel.contains(parent))
            return true;
        first = false;
        dot = host.indexOf(QLatin1Char('.'), dot + 1);
    }
    return false;
}
