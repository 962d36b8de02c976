#pragma once

#include "core_config.h"
#include "downloader.h"
#include "path_guard.h"
#include "rule_set.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

// The proxy and rule providers of the running configuration: their content from inline payloads,
// files or downloads (kept at their confined paths), periodic updates, side-loading, and the
// rule-set matching of rule providers.
class ProviderManager : public QObject {
    Q_OBJECT

public:
    ProviderManager(const PathGuard *paths, Downloader *downloader, QObject *parent = nullptr);
    ~ProviderManager() override;

    void setUserAgent(const QString &ua) { _userAgent = ua; }
    // Replaces the providers by those of a new configuration and loads each.
    void load(const CoreConfig &config);

    Json providersJson() const;
    Json providerJson(const QString &name) const;
    bool has(const QString &name) const;
    const ProviderDef *definition(const QString &name) const;
    std::vector<const ProviderDef *> proxyProviders() const;

    // Downloads (http) or re-reads (file) a provider; answers the empty text or the error.
    void update(const QString &name, std::function<void(QString)> done);
    // Takes the given content as the provider's, stores it at its path; the empty text or the error.
    QString sideLoad(const QString &name, const QString &data);
    // Removes the provider files of one profile below the home directory.
    QString clearProfile(qint64 profileId);

    // The content of every rule provider as loaded now, for the connections.
    std::shared_ptr<const RuleSets> ruleSets() const;

Q_SIGNALS:
    void proxiesLoaded(const QString &provider, const std::vector<ProxyDef> &proxies);
    // A rule provider's content changed (also when the configuration's providers are replaced).
    void ruleSetsChanged();
    void loaded(const QString &provider);

private:
    struct Provider;
    Provider *find(const QString &name) const;
    QString apply(Provider &p, const QByteArray &content);
    void readOrDownload(Provider &p);
    void download(Provider *p, std::function<void(QString)> done);
    // Ends the running downloads and answers their waiters with the reason (none when empty).
    void cancelDownloads(const QString &reason);

    const PathGuard *_paths;
    Downloader *_downloader;
    QString _userAgent;
    std::vector<std::unique_ptr<Provider>> _providers;
    quint64 _generation = 0;
};
