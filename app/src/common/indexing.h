#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Ordering keys for user-ordered lists: fractional indexing over the 62 digits 0-9, A-Z, a-z.
// A key is an integer part (a head letter that fixes its length, then digits) and an optional
// fraction that never ends in "0"; keys sort correctly by plain text comparison, and a key can
// always be made between two others without renumbering. The first key of an empty list is "a0".
// Every failure throws InvalidArgumentError with the message naming the bad key.
class Indexing {
public:
    static constexpr QStringView digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

    // A key strictly between lower and upper; an absent bound is open.
    QString generateKeyBetween(const std::optional<QString> &lower, const std::optional<QString> &upper) const;

    // count increasing keys for a list without neighbours: "a0" and its successors.
    QStringList generateNKeysBetween(int count) const;
};

// The process-wide instance.
const Indexing &indexing();
