/*
 * Holds at most one subscription to a source of links. The source is a function, so the default
 * channel is looked up only when listening starts; each link is then logged in short form and, if
 * it matches, passed to the handler.
 */
#include "common/link_manager.h"

#include "common/common_print.h"
#include "common/deep_link_channel.h"

#include <QUrl>
#include <QUrlQuery>

LinkManager::LinkManager()
    : _stream([](std::function<void(const QString &)> receiver) { return deepLinkChannel().subscribe(std::move(receiver)); }) {}

LinkManager::~LinkManager() { destroy(); }

void LinkManager::initAppLinksListen(Handler handler) {
    commonPrint().log(QStringLiteral("initAppLinksListen"), LogLevel::info);
    // The old receiver goes before the new one is added, so no link reaches both.
    destroy();
    _unsubscribe = _stream([handler = std::move(handler)](const QString &link) {
        commonPrint().log(QStringLiteral("onAppLink: ") + loggable(link), LogLevel::info);
        if (const auto url = installConfigUrl(link))
            handler(*url);
    });
}

void LinkManager::destroy() {
    // The member is emptied before the call, so a repeated or nested destroy finds nothing to
    // undo.
    if (auto unsubscribe = std::exchange(_unsubscribe, {}))
        unsubscribe();
}

std::optional<QString> LinkManager::installConfigUrl(const QString &link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host() != u"install-config" || !url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("url")))
        return std::nullopt;
    // Full decoding turns "a%26b" into "a&b". An empty "url" value still counts as present and is
    // returned as an empty string.
    return query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
}

QString LinkManager::loggable(const QString &link) {
    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("<invalid link>");
    return url.scheme() + QStringLiteral("://") + url.host();
}

LinkManager &linkManager() {
    static LinkManager instance;
    return instance;
}
