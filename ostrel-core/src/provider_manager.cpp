/*
 * Fills proxy lists and rule lists from inline payloads, local files or downloads and announces
 * them through signals. load() replaces the whole set of providers and then reads or fetches their
 * content; update() refreshes one provider, and sideLoad() takes content handed in by the caller.
 * Whatever the source, the bytes go through apply(), which parses them and swaps in the result.
 * Errors travel as text, the empty text meaning success. Downloads finish in a callback, so
 * callers leave a function in the provider's waiter list, and _generation tells that callback
 * whether load() has replaced the providers since it was started.
 */
#include "provider_manager.h"

#include "core_log.h"
#include "file_modes.h"
#include "file_reader.h"
#include "yaml_json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Bounds local provider files as well as download bodies, since both are read into memory whole.
constexpr qint64 kMaxProviderBytes = 64LL * 1024 * 1024;
constexpr int kDownloadTimeoutMs = 60000;
// A whole download, however steadily its bytes come: 64 MiB at about 110 KB/s.
constexpr int kDownloadDeadlineMs = 10 * 60 * 1000;

// Reads a list such as "upload=10; download=20; total=100" into the four fields. A field that is
// missing or not a whole number stays 0, here Expire, so readers find all four keys. Key names are
// compared with their case, and a repeated key takes its last valid value.
Json subscriptionFromHeader(const QByteArray &header) {
    Json info = {{"Upload", 0}, {"Download", 0}, {"Total", 0}, {"Expire", 0}};
    for (const QByteArray &raw : header.split(';')) {
        const QByteArray part = raw.trimmed();
        const qsizetype eq = part.indexOf('=');
        // Skips parts without '=' and also those with nothing before it, where eq is 0.
        if (eq <= 0)
            continue;
        const QByteArray key = part.left(eq).trimmed();
        bool ok = false;
        // Only the text up to a second '=' counts: "total=5=6" gives 5.
        const qint64 value = part.mid(eq + 1).trimmed().split('=').first().toLongLong(&ok);
        if (!ok)
            continue;
        if (key == "upload")
            info["Upload"] = value;
        else if (key == "download")
            info["Download"] = value;
        else if (key == "total")
            info["Total"] = value;
        else if (key == "expire")
            info["Expire"] = value;
    }
    return info;
}

} // namespace

// The state of one configured provider. Instances are held by unique_ptr because the timer cannot
// be moved and because pointers to a provider must stay good while the list grows.
struct ProviderManager::Provider {
    ProviderDef def;
    bool rules = false;
    QString path;
    // Set in place of path when the path guard refuses the configured path; load(), update() and
    // sideLoad() check it before they touch the disk.
    QString pathError;
    // In UTC, and invalid until some content has been applied.
    QDateTime updatedAt;
    int count = 0;
    // Stays a null value until a download brings the subscription header.
    Json subscription;
    std::vector<ProxyDef> proxies;
    // Replaced by a new object on each successful apply() and not edited in place, so connections
    // that hold an earlier set keep reading unchanged content.
    std::shared_ptr<const RuleSetContent> rules_;
    QTimer timer;
    // While this is true, further download() calls only add a waiter and share the running
    // transfer.
    bool downloading = false;
    quint64 downloadId = 0;
    std::vector<std::function<void(QString)>> waiters;
};

ProviderManager::ProviderManager(const PathGuard *paths, Downloader *downloader, QObject *parent)
    : QObject(parent), _paths(paths), _downloader(downloader) {}

// The empty reason drops the waiters unanswered, so no caller's function runs while the manager is
// being destroyed.
ProviderManager::~ProviderManager() { cancelDownloads(QString()); }

void ProviderManager::cancelDownloads(const QString &reason) {
    for (const auto &p : _providers) {
        if (!p->downloading)
            continue;
        _downloader->cancel(p->downloadId);
        p->downloading = false;
        p->downloadId = 0;
        // The waiters are taken out and the download state is reset before any of them runs, so a
        // waiter that looks at this provider again finds it idle. The clear() is needed because a
        // moved-from vector has no promised content.
        const auto waiters = std::move(p->waiters);
        p->waiters.clear();
        if (reason.isEmpty())
            continue;
        for (const auto &w : waiters)
            w(QStringLiteral("update of provider %1 cancelled: %2").arg(p->def.name, reason));
    }
}

// Proxy and rule providers share one list of names. The first match wins, and proxy providers come
// first because load() adds them first.
ProviderManager::Provider *ProviderManager::find(const QString &name) const {
    for (const auto &p : _providers) {
        if (p->def.name == name)
            return p.get();
    }
    return nullptr;
}

bool ProviderManager::has(const QString &name) const { return find(name) != nullptr; }

// The pointer leads into the provider itself and is good only until the next load(). The same
// holds for the pointers from proxyProviders().
const ProviderDef *ProviderManager::definition(const QString &name) const {
    const Provider *p = find(name);
    return p ? &p->def : nullptr;
}

std::vector<const ProviderDef *> ProviderManager::proxyProviders() const {
    std::vector<const ProviderDef *> out;
    for (const auto &p : _providers) {
        if (!p->rules)
            out.push_back(&p->def);
    }
    return out;
}

void ProviderManager::load(const CoreConfig &config) {
    // Raised before anything is cancelled, so a download callback from the old set that still
    // arrives is ignored, even if the new configuration has a provider of the same name.
    ++_generation;
    // The running downloads belong to the providers being replaced: they end, and whoever waits
    // for one is told.
    cancelDownloads(QStringLiteral("the configuration was reloaded"));
    _providers.clear();
    auto add = [this](const ProviderDef &def, bool rules) {
        auto p = std::make_unique<Provider>();
        p->def = def;
        p->rules = rules;
        if (def.vehicle != QLatin1String("inline")) {
            QString configured = def.path;
            if (configured.isEmpty()) {
                // Without a configured path the file is named by the hash of the URL, for example
                // rules/<32 hex digits>.yaml. The same URL leads to the same file after a restart,
                // which is how the earlier download is found again.
                const QByteArray digest = QCryptographicHash::hash(def.url.toUtf8(), QCryptographicHash::Md5).toHex();
                configured = QStringLiteral("%1/%2.yaml").arg(rules ? QStringLiteral("rules") : QStringLiteral("proxies"),
                                                             QString::fromLatin1(digest));
            }
            QString error;
            // A "file" provider needs only a readable path, while a download must also be allowed
            // to write there. sideLoad() therefore asks again for write access when it stores into
            // a "file" provider.
            p->path = def.vehicle == QLatin1String("file") ? _paths->forRead(configured, &error)
                                                            : _paths->forWrite(configured, &error);
            if (p->path.isEmpty())
                p->pathError = error;
        }
        _providers.push_back(std::move(p));
    };
    for (const ProviderDef &def : config.proxyProviders)
        add(def, false);
    for (const ProviderDef &def : config.ruleProviders)
        add(def, true);
    // A second pass, so the signals sent while content is applied find the full list of providers
    // already in place.
    for (const auto &p : _providers) {
        if (!p->pathError.isEmpty()) {
            coreLog().error(QStringLiteral("provider %1: %2").arg(p->def.name, p->pathError));
            continue;
        }
        readOrDownload(*p);
        if (p->def.intervalS > 0 && p->def.vehicle != QLatin1String("inline")) {
            // The timer and its callbacks carry the name and look the provider up again, so no
            // pointer has to outlive a reload.
            const QString name = p->def.name;
            connect(&p->timer, &QTimer::timeout, this, [this, name] {
                update(name, [name](const QString &error) {
                    if (!error.isEmpty())
                        coreLog().warning(QStringLiteral("provider %1 update failed: %2").arg(name, error));
                });
            });
            // Multiplied in 64 bits and capped, since QTimer takes an int: 3,000,000 s would be
            // 3,000,000,000 ms and is cut to 2,147,483,647, about 24.8 days. The timer repeats,
            // and for "file" providers each tick reads the file again.
            p->timer.start(int(qMin<qint64>(qint64(p->def.intervalS) * 1000, std::numeric_limits<int>::max())));
        }
    }
    // Sent even if no rule provider was loaded, so that listeners let go of the previous
    // configuration's rule sets.
    Q_EMIT ruleSetsChanged();
}

// Applies what is at hand first and downloads only if that is missing or too old, so an http
// provider serves its kept file while the new one is on its way.
void ProviderManager::readOrDownload(Provider &p) {
    if (p.def.vehicle == QLatin1String("inline")) {
        const QString error = apply(p, QByteArray());
        if (!error.isEmpty())
            coreLog().error(QStringLiteral("provider %1: %2").arg(p.def.name, error));
        return;
    }
    const bool exists = QFileInfo::exists(p.path);
    if (exists && p.def.vehicle == QLatin1String("http")) {
        // A downloaded file (with proxy passwords) kept from before: private even when not rewritten.
        QString error;
        // A failure here only warns; the kept content is still read and used.
        if (!FileModes::tightenFile(p.path) || !FileModes::makePrivateFolders(_paths->home(), QFileInfo(p.path).absolutePath(), &error))
            coreLog().warning(QStringLiteral("provider %1: cannot restrict %2 to its owner").arg(p.def.name, p.path));
    }
    if (exists) {
        QByteArray content;
        QString readError;
        if (!FileReader::readRegular(p.path, kMaxProviderBytes, content, &readError)) {
            coreLog().error(QStringLiteral("provider %1: %2").arg(p.def.name, readError));
        } else {
            const QString error = apply(p, content);
            if (!error.isEmpty())
                coreLog().error(QStringLiteral("provider %1: %2").arg(p.def.name, error));
            else
                p.updatedAt = QFileInfo(p.path).lastModified().toUTC();
        }
    } else if (p.def.vehicle == QLatin1String("file")) {
        coreLog().error(QStringLiteral("provider %1: file %2 not found").arg(p.def.name, p.path));
    }
    if (p.def.vehicle != QLatin1String("http"))
        return;
    // With an interval of 3600 s, a file written 3700 s ago is fetched again at once and one
    // written 600 s ago waits for the timer. Without an interval an existing file is kept as it
    // is.
    const bool stale = !exists || (p.def.intervalS > 0 && p.updatedAt.isValid() &&
                                   p.updatedAt.secsTo(QDateTime::currentDateTimeUtc()) >= p.def.intervalS);
    if (stale) {
        const QString name = p.def.name;
        download(&p, [name](const QString &error) {
            if (!error.isEmpty())
                coreLog().warning(QStringLiteral("provider %1 download failed: %2").arg(name, error));
        });
    }
}

// Builds the new content in local variables and assigns it only at the end, so content that is
// rejected as a whole leaves the previous entries in use. For inline providers the content
// argument is ignored and the payload of the definition is read instead.
QString ProviderManager::apply(Provider &p, const QByteArray &content) {
    try {
        if (!p.rules) {
            // The inline payload is wrapped to look like a parsed file, so both take the same path
            // below.
            Json root = p.def.vehicle == QLatin1String("inline") ? Json{{"proxies", p.def.payload}} : YamlJson::parse(content);
            if (!root.is_object() || !root.contains("proxies") || !root["proxies"].is_array())
                return QStringLiteral("content is not a proxy list (no 'proxies')");
            const QRegularExpression filter(p.def.filter), exclude(p.def.excludeFilter);
            std::vector<ProxyDef> proxies;
            int index = 0;
            for (const Json &entry : root["proxies"]) {
                // The inner try limits a bad entry to itself: it is logged and skipped, and the
                // rest of the list still loads.
                try {
                    ProxyDef proxy = ConfigParser::parseProxy(entry, QStringLiteral("proxies[%1]").arg(index));
                    // A proxy must match the filter, must not match the exclude filter and must
                    // not be of an excluded type. An empty pattern is tested for first, as it
                    // would match any name.
                    const bool keep = (p.def.filter.isEmpty() || filter.match(proxy.name).hasMatch()) &&
                                      (p.def.excludeFilter.isEmpty() || !exclude.match(proxy.name).hasMatch()) &&
                                      !p.def.excludeType.contains(proxy.type);
                    if (keep)
                        proxies.push_back(std::move(proxy));
                } catch (const ConfigError &e) {
                    coreLog().warning(QStringLiteral("provider %1: %2 skipped").arg(p.def.name, e.message()));
                }
                // Counts skipped entries too, so proxies[4] in a message is the fifth entry of the
                // source.
                ++index;
            }
            p.proxies = std::move(proxies);
            p.count = int(p.proxies.size());
            p.updatedAt = QDateTime::currentDateTimeUtc();
            Q_EMIT proxiesLoaded(p.def.name, p.proxies);
            Q_EMIT loaded(p.def.name);
            return {};
        }
        QStringList entries;
        if (p.def.vehicle == QLatin1String("inline")) {
            entries = jsonTextList(p.def.payload);
        } else if (p.def.format == QLatin1String("text")) {
            for (const QByteArray &line : content.split('\n')) {
                // trimmed() also removes the '\r' of files with Windows line ends.
                const QString text = QString::fromUtf8(line).trimmed();
                if (!text.isEmpty() && !text.startsWith(QLatin1Char('#')))
                    entries << text;
            }
        } else {
            const Json root = YamlJson::parse(content);
            if (!root.is_object() || !root.contains("payload") || !root["payload"].is_array())
                return QStringLiteral("content is not a rule list (no 'payload')");
            entries = jsonTextList(root["payload"]);
        }
        auto content = std::make_shared<RuleSetContent>();
        content->behavior = p.def.behavior;
        for (const QString &entry : entries) {
            // Three forms of matching: domain names go into one matcher, address ranges into
            // another, and any other behavior is compiled entry by entry as a rule condition.
            if (p.def.behavior == QLatin1String("domain")) {
                content->domains.add(entry);
            } else if (p.def.behavior == QLatin1String("ipcidr")) {
                Subnet s;
                if (ConfigParser::parseSubnet(entry, s)) {
                    content->ranges.add(s.address, s.prefix, 0);
                    ++content->rangeCount;
                } else {
                    coreLog().warning(QStringLiteral("provider %1: '%2' is not an address range; skipped").arg(p.def.name, entry));
                }
            } else {
                try {
                    content->classical.push_back(RuleCompiler::compileCondition(entry, RuleNames{}, nullptr));
                } catch (const ConfigError &e) {
                    coreLog().warning(QStringLiteral("provider %1: %2; skipped").arg(p.def.name, e.message()));
                }
            }
        }
        // Read before the move on the next line, which leaves content null.
        p.count = content->count();
        p.rules_ = std::move(content);
        p.updatedAt = QDateTime::currentDateTimeUtc();
        Q_EMIT ruleSetsChanged();
        Q_EMIT loaded(p.def.name);
        return {};
    } catch (const ConfigError &e) {
        return e.message();
    }
}

// Starts a download or joins the one under way; done is called once it ends, with the empty text
// or the error. The provider must have a usable path, which update() and load() check first.
void ProviderManager::download(Provider *p, std::function<void(QString)> done) {
    p->waiters.push_back(std::move(done));
    if (p->downloading)
        return;
    const QString name = p->def.name;
    // The body is written beside the provider's file as it comes: its folders are made first.
    QString folderError;
    if (!FileModes::makePrivateFolders(_paths->home(), QFileInfo(p->path).absolutePath(), &folderError)) {
        const auto waiters = std::move(p->waiters);
        p->waiters.clear();
        for (const auto &w : waiters)
            w(folderError);
        return;
    }
    // Set before get() is called, so that a result delivered before get() returns is not undone by
    // the lines after it.
    p->downloading = true;
    const quint64 generation = _generation;
    QPointer<ProviderManager> self(this);
    Downloader::Request request;
    request.url = QUrl(p->def.url);
    request.userAgent = _userAgent;
    request.headers = p->def.header;
    request.maxBytes = kMaxProviderBytes;
    request.timeoutMs = kDownloadTimeoutMs;
    request.deadlineMs = kDownloadDeadlineMs;
    request.target = p->path;
    const quint64 id = _downloader->get(request, [self, name, generation](Downloader::Result result) {
        // Drops a result whose manager is gone or whose providers were replaced; load() has
        // already answered those waiters.
        if (!self || self->_generation != generation)
            return;
        Provider *p = self->find(name);
        if (!p)
            return;
        p->downloading = false;
        p->downloadId = 0;
        QString error = result.error;
        QByteArray content;
        if (error.isEmpty()) {
            if (!result.file->seek(0))
                error = QStringLiteral("cannot read the download of %1: %2").arg(name, result.file->errorString());
            else
                content = result.file->readAll();
        }
        // Applied before the file is replaced: a body that does not parse never overwrites the
        // last good file.
        if (error.isEmpty())
            error = self->apply(*p, content);
        if (error.isEmpty())
            FileModes::replaceWith(*result.file, p->path, &error);
        // An answer without this header leaves the earlier subscription figures in place.
        if (error.isEmpty() && result.headers.contains("subscription-userinfo"))
            p->subscription = subscriptionFromHeader(result.headers.value("subscription-userinfo"));
        if (error.isEmpty())
            coreLog().info(QStringLiteral("provider %1 updated (%2 entries)").arg(name).arg(p->count));
        // By now the download is marked as finished, so a waiter may ask for another update and
        // starts a new transfer instead of joining this one.
        const auto waiters = std::move(p->waiters);
        p->waiters.clear();
        for (const auto &w : waiters)
            w(error);
    });
    // False if the callback has already run; the id of a finished transfer is then not stored.
    if (p->downloading)
        p->downloadId = id;
}

// Only http providers can answer later. For the others, and for an unknown name or a refused path,
// done runs before this returns.
void ProviderManager::update(const QString &name, std::function<void(QString)> done) {
    Provider *p = find(name);
    if (!p)
        return done(QStringLiteral("provider '%1' not found").arg(name));
    if (!p->pathError.isEmpty())
        return done(p->pathError);
    if (p->def.vehicle == QLatin1String("http"))
        return download(p, std::move(done));
    if (p->def.vehicle == QLatin1String("inline"))
        return done(apply(*p, QByteArray()));
    QByteArray content;
    QString error;
    if (!FileReader::readRegular(p->path, kMaxProviderBytes, content, &error))
        return done(error);
    done(apply(*p, content));
}

QString ProviderManager::sideLoad(const QString &name, const QString &data) {
    Provider *p = find(name);
    if (!p)
        return QStringLiteral("provider '%1' not found").arg(name);
    if (p->def.vehicle == QLatin1String("inline"))
        return QStringLiteral("provider '%1' is inline; its content comes from the configuration").arg(name);
    if (!p->pathError.isEmpty())
        return p->pathError;
    const QByteArray content = data.toUtf8();
    // Tried in memory first, so unusable data is refused before anything is written to the path.
    const QString error = apply(*p, content);
    if (!error.isEmpty())
        return error;
    QString writeError;
    QString target = p->path;
    if (p->def.vehicle == QLatin1String("file"))
        target = _paths->forWrite(p->path, &writeError);
    if (target.isEmpty() || !FileModes::writePrivateFile(_paths->home(), target, content, &writeError))
        return writeError;
    return {};
}

// A folder that does not exist counts as removed. Providers already loaded keep their content in
// memory.
QString ProviderManager::clearProfile(qint64 profileId) {
    QString error;
    const QString dir = _paths->forWrite(QStringLiteral("profiles/providers/%1").arg(profileId), &error);
    if (dir.isEmpty())
        return error;
    QDir d(dir);
    if (d.exists() && !d.removeRecursively())
        return QStringLiteral("cannot remove %1").arg(dir);
    return {};
}

// A snapshot that shares each provider's content object; later updates do not alter it, so the
// caller fetches a new one on ruleSetsChanged. Rule providers that have no content yet are left
// out.
std::shared_ptr<const RuleSets> ProviderManager::ruleSets() const {
    auto sets = std::make_shared<RuleSets>();
    for (const auto &p : _providers) {
        if (p->rules && p->rules_ && !sets->contains(p->def.name))
            sets->insert(p->def.name, p->rules_);
    }
    return sets;
}

// A null value stands for an unknown name. A provider that never got content reports the start of
// 1970 as its update time.
Json ProviderManager::providerJson(const QString &name) const {
    const Provider *p = find(name);
    if (!p)
        return Json();
    const QString vehicle = p->def.vehicle == QLatin1String("http")   ? QStringLiteral("HTTP")
                            : p->def.vehicle == QLatin1String("file") ? QStringLiteral("File")
                                                                      : QStringLiteral("Inline");
    Json out = {
        {"name", toStd(p->def.name)},
        {"type", p->rules ? "Rule" : "Proxy"},
        {"vehicle-type", toStd(vehicle)},
        {"path", p->path.isEmpty() ? Json() : Json(toStd(p->path))},
        {"count", p->count},
        {"subscription-info", p->subscription},
        {"update-at", toStd((p->updatedAt.isValid() ? p->updatedAt : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
                                .toString(Qt::ISODateWithMs))},
    };
    if (p->rules) {
        out["behavior"] = toStd(p->def.behavior);
        out["format"] = toStd(p->def.format);
    } else {
        Json list = Json::array();
        // Only name and type are given out; the rest of each definition stays inside.
        for (const ProxyDef &proxy : p->proxies)
            list.push_back({{"name", toStd(proxy.name)}, {"type", toStd(proxy.typeText())}});
        out["proxies"] = list;
    }
    return out;
}

Json ProviderManager::providersJson() const {
    Json list = Json::array();
    for (const auto &p : _providers)
        list.push_back(providerJson(p->def.name));
    return list;
}
