#pragma once

#include <QSet>
#include <QString>

// Domain-set matching for "example.com", "+.example.com", ".example.com" and "*.example.com".
class DomainSet {
public:
    void add(const QString &entry);
    bool contains(const QString &host) const;
    int size() const { return _count; }

private:
    QSet<QString> _exact;
    QSet<QString> _suffixPlus;  // the name and every subdomain
    QSet<QString> _suffixOnly;  // subdomains only
    QSet<QString> _oneLabel;    // exactly one more label
    int _count = 0;
};
