#pragma once

#include <QString>
#include <functional>

// Turns incoming deep links into requests to add a subscription: a link with the host
// "install-config" and a "url" query parameter hands that parameter, decoded, to the handler
// (which asks the user and adds the profile). Other links are logged and ignored. Log lines
// show a link without its query, user info or path, which may carry tokens.
class LinkManager {
public:
    using Handler = std::function<void(const QString &url)>;
    // Subscribes a receiver to the incoming links and answers the function that unsubscribes.
    using LinkStream = std::function<std::function<void()>(std::function<void(const QString &link)>)>;

    LinkManager();
    LinkManager(const LinkManager &) = delete;
    LinkManager &operator=(const LinkManager &) = delete;
    ~LinkManager();

    // Replaces the source of links (by default the process-wide deep-link channel).
    void setLinkStream(LinkStream stream) { _stream = std::move(stream); }

    // Starts listening, replacing an earlier subscription.
    void initAppLinksListen(Handler handler);
    // Stops listening.
    void destroy();
    bool listening() const { return static_cast<bool>(_unsubscribe); }

    // The subscription URL a link asks to install, if it is such a link.
    static std::optional<QString> installConfigUrl(const QString &link);
    // A link as it may appear in a log line: scheme and host only.
    static QString loggable(const QString &link);

private:
    LinkStream _stream;
    std::function<void()> _unsubscribe;
};

// The process-wide link manager.
LinkManager &linkManager();
