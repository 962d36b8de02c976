/*
 * Turns a port list into inclusive ranges and tests ports against them; parse() starts from an
 * empty list, and a single port becomes a range of one.
 */
#include "port_ranges.h"

#include <QStringList>

bool PortRanges::parse(const QString &text) {
    _ranges.clear();
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &raw : parts) {
        const QString p = raw.trimmed();
        const int dash = p.indexOf(QLatin1Char('-'));
        bool ok1 = false, ok2 = false;
        uint lo, hi;
        // Above 0, so "-80" goes to the single-number branch, where toUInt() refuses it.
        if (dash > 0) {
            lo = p.left(dash).trimmed().toUInt(&ok1);
            hi = p.mid(dash + 1).trimmed().toUInt(&ok2);
        } else {
            lo = hi = p.toUInt(&ok1);
            ok2 = ok1;
        }
        // Checked as uint before narrowing, or 70000 would become 4464.
        if (!ok1 || !ok2 || lo > 65535 || hi > 65535 || lo > hi)
            return false;
        _ranges.emplace_back(quint16(lo), quint16(hi));
    }
    return true;
}

bool PortRanges::contains(quint16 port) const {
    for (const auto &[lo, hi] : _ranges) {
        if (port >= lo && port <= hi)
            return true;
    }
    return false;
}
