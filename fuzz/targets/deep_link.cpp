// Deep links from the command line or a later start's hand-over: which arguments are links, the
// subscription URL an "install-config" link carries, and the form a link takes in the log (which
// must never show the query, where tokens travel).
#include "common/deep_link_channel.h"
#include "common/link_manager.h"

#include "../fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    QStringList arguments{QStringLiteral("Kyv_Access")};
    arguments += text.split(QLatin1Char('\n'));
    for (const QString &link : DeepLinkChannel::linksIn(arguments)) {
        (void)LinkManager::installConfigUrl(link);
        const QString logged = LinkManager::loggable(link);
        FUZZ_CHECK(!logged.contains(QLatin1Char('?')) && !logged.contains(QLatin1Char('@')), "%s",
                   qPrintable(logged));
    }
    (void)LinkManager::installConfigUrl(text);
    (void)LinkManager::loggable(text);
    return 0;
}
