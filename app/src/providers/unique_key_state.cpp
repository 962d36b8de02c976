#include "providers/unique_key_state.h"

#include <QRandomGenerator>

#include <chrono>

namespace {

QString defaultKey() {
    using namespace std::chrono;
    QString key = QString::number(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    for (int i = 0; i < 8; ++i)
        key += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    return key;
}

std::function<QString()> &keySource() {
    static std::function<QString()> source = defaultKey;
    return source;
}

} // namespace

void setUniqueKeySource(std::function<QString()> source) {
    keySource() = source ? std::move(source) : std::function<QString()>(defaultKey);
}

UniqueKeyStateMixin::UniqueKeyStateMixin() : _uniqueKey(keySource()()) {}
