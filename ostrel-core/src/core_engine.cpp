#include "core_engine.h"

#include "connection_flow.h"
#include "core_log.h"
#include "file_modes.h"
#include "data_plane.h"
#include "dns/dns_service.h"
#include "rule_program.h"
#include "yaml_json.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include <malloc.h>
#include <unistd.h>

CoreEngine::CoreEngine(QObject *parent)
    : QObject(parent), _providers(&_paths, &_downloader), _geo(&_paths, &_downloader, &_geoDatabases),
      _health(&_registry, [this] { return dialOptions(); }, [this] { return userAgent(); },
              [this] { return _config.unifiedDelay; }),
      _lookup(std::make_shared<SystemNameLookup>()) {
    connect(&_providers, &ProviderManager::proxiesLoaded, this,
            [this](const QString &provider, const std::vector<ProxyDef> &list) { _registry.setProviderProxies(provider, list); });
    connect(&_providers, &ProviderManager::ruleSetsChanged, this, [this] {
        _ruleSets = _providers.ruleSets();
        _geoViewStale = true;
        publish();
    });
    connect(&_providers, &ProviderManager::loaded, this,
            [this](const QString &provider) { Q_EMIT event(QStringLiteral("loaded"), Json(toStd(provider))); });
    connect(&_geo, &GeoUpdater::geoEvent, this, [this](const Json &data) {
        // New geo lists change which servers the DNS policy picks.
        if (!data.value("updating", false))
            _dns->configure(_config.dns, _config.hosts, &_geoDatabases);
        // A database that was replaced is read afresh by the connections too.
        if (_geoDatabases.generation() != _geoViewGeneration) {
            _geoViewStale = true;
            publish();
        }
        Q_EMIT event(QStringLiteral("geoUpdate"), data);
    });
    connect(&_health, &HealthChecker::delay, this, [this](const Json &data) { Q_EMIT event(QStringLiteral("delay"), data); });

    // The DNS threads log through the control thread.
    _dns = std::make_unique<DnsService>([this](CoreLogLevel level, const QString &text) {
        QMetaObject::invokeMethod(this, [level, text] { coreLog().log(level, text); }, Qt::QueuedConnection);
    });
    // The connections look names up through it while its "dns" section is on, through the
    // system otherwise; one to a fake address gets its name back before any rule sees it.
    _lookup = _dns->nameLookup(_lookup);
    _rewrite = [dns = _dns.get()](ConnMetadata &md) { dns->restoreFakeName(md); };
    // Selections apply to the next connection at once; picks that delay measurements change are
    // taken in together, at most a few times a second.
    _groupsSoon.setSingleShot(true);
    _groupsSoon.setInterval(100);
    connect(&_groupsSoon, &QTimer::timeout, this, &CoreEngine::publish);
    _registry.setChangeListener([this](bool now) {
        if (now)
            publish();
        else if (!_groupsSoon.isActive())
            _groupsSoon.start();
    });

    _plane = std::make_unique<DataPlane>(&_routes);
    _tracker.setCloser([plane = _plane.get()](const ConnRecord &record) { plane->close(record); });
    _flow = std::make_unique<ConnectionFlow>(&_tracker, [this](const QByteArray &record) { Q_EMIT connectionFinished(record); });
    _plane->onBatch = [this](PlaneBatch &batch) { _flow->handle(batch); };
    publish();
}

CoreEngine::~CoreEngine() {
    stopListener();
    _dns->closeLookups();  // no answer reaches a worker that is going away
    _plane.reset();  // its workers end; connections still open close with them
    _flow.reset();
    _dns.reset();  // its threads end before the engine they log through
}

void CoreEngine::setNameServices(std::shared_ptr<NameLookup> lookup, DestinationRewrite rewrite) {
    _lookup = lookup ? std::move(lookup) : std::make_shared<SystemNameLookup>();
    _rewrite = std::move(rewrite);
    publish();
}

void CoreEngine::settingsChanged() {
    auto settings = std::make_shared<RouteSettings>();
    settings->mode = _config.mode;
    settings->preferIpv6 = _config.ipv6;
    settings->hosts = _config.hosts;
    settings->ownPorts = _ports;
    settings->localAddresses = _localAddresses;
    _routeSettings = std::move(settings);
    publish();
}

void CoreEngine::publish() {
    if (_holdRoutes)
        return;
    _groupsSoon.stop();
    if (_geoViewStale || _geoDatabases.generation() != _geoViewGeneration) {
        GeoNeeds needs;
        if (_program)
            _program->collectGeo(needs);
        if (_ruleSets) {
            for (const auto &content : *_ruleSets)
                content->collectGeo(needs);
        }
        _geoView = GeoView::build(_geoDatabases, needs);
        _geoViewGeneration = _geoDatabases.generation();
        _geoViewStale = false;
    }
    auto snapshot = std::make_shared<RouteSnapshot>();
    snapshot->version = ++_routesVersion;
    snapshot->settings = _routeSettings;
    snapshot->rules = _program;
    snapshot->ruleSets = _ruleSets;
    snapshot->geoView = _geoView;
    snapshot->groups = _registry.routes();
    snapshot->lookup = _lookup;
    snapshot->rewrite = _rewrite;
    _routes.publish(std::move(snapshot));
}

bool CoreEngine::init(const QString &home, int version, QString *error) {
    if (!QDir::isAbsolutePath(home)) {
        *error = QStringLiteral("home-dir must be an absolute path");
        return false;
    }
    if (!QDir().mkpath(home)) {
        *error = QStringLiteral("cannot create the home directory %1").arg(home);
        return false;
    }
    // Provider files with proxy passwords live below it: only the user may enter, also when the
    // folder was there before.
    if (!FileModes::tightenFolder(home)) {
        *error = QStringLiteral("cannot restrict the home directory %1 to its owner").arg(home);
        return false;
    }
    _paths.setHome(home);
    _geoDatabases.setHome(_paths.home());
    _version = version;
    coreLog().info(QStringLiteral("initialised with home %1").arg(_paths.home()));
    return true;
}

DialOptions CoreEngine::dialOptions() const {
    DialOptions options;
    options.preferIpv6 = _config.ipv6;
    options.hosts = _config.hosts;
    options.isOwnListener = [this](const QHostAddress &address, quint16 port) { return isOwnListener(address, port); };
    options.lookup = _lookup;
    return options;
}

QString CoreEngine::userAgent() const {
    return _config.globalUa.trimmed().isEmpty() ? QStringLiteral("OstrelCore/1.0") : _config.globalUa;
}

namespace {

// Worker-thread steps: plain functions over a path, touching no engine state and no log.

QString checkConfigFile(const QString &file) {
    try {
        ConfigParser::parse(YamlJson::loadFile(file));
    } catch (const ConfigError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("cannot check %1: %2").arg(file, QString::fromUtf8(e.what()));
    }
    return {};
}

struct ProfileRead {
    Json config;
    QString error;
};

ProfileRead readProfile(const QString &file) {
    try {
        Json root = YamlJson::loadFile(file);
        if (!root.is_object())
            return {Json(), root.is_null() ? QStringLiteral("configuration is empty")
                                           : QStringLiteral("configuration is not a map of settings")};
        // Keys are unique in a read file, so entries are appended without a search each; only a
        // "rules" renamed to "rule" can meet an existing "rule", whose place it then takes.
        Json out = Json::object();
        auto &entries = static_cast<Json::object_t::Container &>(out.get_ref<Json::object_t &>());
        entries.reserve(root.size());
        std::optional<size_t> ruleAt;
        for (auto &[key, value] : static_cast<Json::object_t::Container &>(root.get_ref<Json::object_t &>())) {
            const std::string name = key == "rules" ? std::string("rule") : key;
            if (name == "rule" && ruleAt) {
                entries[*ruleAt].second = std::move(value);
                continue;
            }
            if (name == "rule")
                ruleAt = entries.size();
            entries.emplace_back(name, std::move(value));
        }
        return {std::move(out), {}};
    } catch (const ConfigError &e) {
        return {Json(), e.message()};
    } catch (const std::exception &e) {
        return {Json(), QStringLiteral("cannot read %1: %2").arg(file, QString::fromUtf8(e.what()))};
    }
}

struct ConfigRead {
    std::shared_ptr<CoreConfig> config;
    std::shared_ptr<const RuleProgram> program;
    QString error;
};

ConfigRead readConfig(const QString &file) {
    try {
        Json root = YamlJson::loadFile(file);
        // Without a profile the client sets up an empty file: that runs on the defaults.
        if (root.is_null())
            root = Json::object();
        auto config = std::make_shared<CoreConfig>(ConfigParser::parse(root));
        // The rules are compiled for matching here too, off the event loop.
        auto program = RuleProgram::build(config->rules, config->subRules);
        return {std::move(config), std::move(program), {}};
    } catch (const ConfigError &e) {
        return {nullptr, nullptr, e.message()};
    } catch (const std::exception &e) {
        return {nullptr, nullptr, QStringLiteral("cannot load %1: %2").arg(file, QString::fromUtf8(e.what()))};
    }
}

} // namespace

void CoreEngine::validateConfigFile(const QString &path, std::function<void(QString)> done) {
    QString error;
    const QString file = _paths.forRead(path, &error);
    if (file.isEmpty())
        return done(error);
    QtConcurrent::run([file] { return checkConfigFile(file); }).then(this, [done = std::move(done)](QString result) {
        done(result);
    });
}

void CoreEngine::readConfigFile(const QString &path, std::function<void(Json, QString)> done) {
    QString error;
    const QString file = _paths.forRead(path, &error);
    if (file.isEmpty())
        return done(Json(), error);
    QtConcurrent::run([file] { return readProfile(file); }).then(this, [done = std::move(done)](ProfileRead read) {
        done(std::move(read.config), read.error);
    });
}

void CoreEngine::setupConfig(const Json &params, std::function<void(QString)> done) {
    if (!isInit())
        return done(QStringLiteral("the core is not initialised"));
    const QString testUrl = params.is_object() ? jsonText(params.value("test-url", Json())) : QString();
    std::optional<QMap<QString, QString>> selected;
    if (params.is_object() && params.contains("selected-map") && params["selected-map"].is_object()) {
        selected.emplace();
        for (auto it = params["selected-map"].begin(); it != params["selected-map"].end(); ++it) {
            QString proxy;
            if (jsonScalarText(it.value(), proxy))
                selected->insert(toQ(it.key()), proxy);
        }
    }
    const QString file = _paths.home() + QStringLiteral("/config.yaml");
    QtConcurrent::run([file] { return readConfig(file); })
        .then(this, [this, testUrl, selected, done = std::move(done)](ConfigRead read) {
            if (!read.config) {
                coreLog().error(QStringLiteral("setup failed: %1").arg(read.error));
                return done(read.error);
            }
            _registry.setDefaultTestUrl(testUrl);
            apply(std::move(*read.config), std::move(read.program));
            if (selected)
                _registry.applySelectedMap(*selected);
            done(_listening ? rebindListeners() : QString());
        });
}

void CoreEngine::apply(CoreConfig config, std::shared_ptr<const RuleProgram> program) {
    _config = std::move(config);
    coreLog().setLevel(_config.logLevel);
    for (const QString &note : _config.notes)
        coreLog().warning(note);
    _program = std::move(program);
    _holdRoutes = true;
    _registry.load(_config);
    _providers.setUserAgent(userAgent());
    _providers.load(_config);
    _dns->configure(_config.dns, _config.hosts, &_geoDatabases);
    _holdRoutes = false;
    _geoViewStale = true;
    settingsChanged();
    _geo.configure(_config.geoxUrl, _config.geoAutoUpdate, _config.geoUpdateIntervalH, userAgent());
    configureHealthChecks();
    coreLog().info(QStringLiteral("configuration loaded: %1 proxies, %2 groups, %3 rules")
                       .arg(_config.proxies.size())
                       .arg(_config.groups.size())
                       .arg(_config.rules.size()));
}

void CoreEngine::configureHealthChecks() {
    std::vector<HealthChecker::ProviderCheck> checks;
    for (const ProviderDef *def : _providers.proxyProviders()) {
        if (!def->healthCheck.enable)
            continue;
        checks.push_back({def->name, def->healthCheck.url, def->healthCheck.intervalS, def->healthCheck.timeoutMs,
                          def->healthCheck.expectedStatus});
    }
    _health.configure(checks);
}

QString CoreEngine::updateConfig(const Json &params) {
    CoreConfig next = _config;
    try {
        ConfigParser::applyRuntimeKeys(params, next);
    } catch (const ConfigError &e) {
        return e.message();
    }
    if (next.tunEnable && !_config.tunEnable)
        coreLog().warning(QStringLiteral("TUN is not available on this machine; the TUN settings are kept but no device is created"));
    _config = std::move(next);
    coreLog().setLevel(_config.logLevel);
    _geo.configure(_config.geoxUrl, _config.geoAutoUpdate, _config.geoUpdateIntervalH, userAgent());
    const QString error = _listening ? rebindListeners() : QString();
    settingsChanged();
    return error;
}

QString CoreEngine::changeProxy(const QString &group, const QString &proxy) {
    const QString error = _registry.changeSelection(group, proxy);
    if (error.isEmpty())
        coreLog().info(QStringLiteral("%1 now uses %2").arg(group, proxy.isEmpty() ? QStringLiteral("its own choice") : proxy));
    return error;
}

void CoreEngine::testDelay(const QString &name, const QString &url, int timeoutMs, std::function<void(Json)> done) {
    const QString testUrl = url.trimmed().isEmpty() ? _registry.defaultTestUrl() : url.trimmed();
    _health.test(name, testUrl, timeoutMs, QString(), [name, testUrl, done = std::move(done)](int value) {
        done({{"name", toStd(name)}, {"url", toStd(testUrl)}, {"value", value}});
    });
}

bool CoreEngine::startListener() {
    _listening = true;
    const QString error = rebindListeners();
    return error.isEmpty();
}

bool CoreEngine::stopListener() {
    _listening = false;
    _dns->stopListening();
    for (const int id : _listeners)
        _plane->closeListener(id);
    _listeners.clear();
    _ports.clear();
    _listenerKey.clear();
    settingsChanged();
    return true;
}

void CoreEngine::closeAllConnections() {
    _tracker.forgetAll();
    _plane->closeAll();
}

QList<quint16> CoreEngine::listeningPorts() const {
    return _ports;
}

bool CoreEngine::isOwnListener(const QHostAddress &address, quint16 port) const {
    return reachesOwnListener(address, port, _ports, _localAddresses);
}

QString CoreEngine::rebindListeners() {
    struct Spec {
        InboundSettings::Protocols protocols;
        const char *name;
        int port;
    };
    const Spec specs[] = {
        {InboundSettings::Mixed, "DEFAULT-MIXED", _config.mixedPort},
        {InboundSettings::HttpOnly, "DEFAULT-HTTP", _config.port},
        {InboundSettings::SocksOnly, "DEFAULT-SOCKS", _config.socksPort},
    };
    QStringList keyParts = {QString::number(_config.allowLan), _config.bindAddress};
    for (const auto &[user, pass] : _config.authentication)
        keyParts << user + QLatin1Char(':') + pass;
    for (const Subnet &s : _config.skipAuthPrefixes + _config.lanAllowedIps + _config.lanDisallowedIps)
        keyParts << s.address.toString() + QLatin1Char('/') + QString::number(s.prefix);
    for (const Spec &spec : specs)
        keyParts << QString::number(spec.port);
    const QString key = keyParts.join(QLatin1Char('|'));
    // The DNS server follows the listeners; it keeps its socket while its own settings stay. A
    // DNS port in use is logged: the proxy ports still open.
    const quint16 dnsPort = _dns->port();
    const QString dnsError = _dns->listen({_config.allowLan, _config.lanAllowedIps, _config.lanDisallowedIps});
    if (!dnsError.isEmpty())
        coreLog().error(dnsError);
    else if (_dns->port() && _dns->port() != dnsPort)
        coreLog().info(QStringLiteral("DNS listening on port %1").arg(_dns->port()));
    if (key == _listenerKey && !_listeners.empty())
        return {};
    for (const int id : _listeners)
        _plane->closeListener(id);
    _listeners.clear();
    _ports.clear();
    _listenerKey = key;
    _localAddresses = QNetworkInterface::allAddresses();
    QStringList errors;
    for (const Spec &spec : specs) {
        if (spec.port <= 0)
            continue;
        DataPlane::ListenSpec listen;
        listen.settings.protocols = spec.protocols;
        listen.settings.name = QString::fromLatin1(spec.name);
        listen.settings.port = quint16(spec.port);
        listen.settings.authentication = _config.authentication;
        listen.settings.skipAuthPrefixes = _config.skipAuthPrefixes;
        listen.allowLan = _config.allowLan;
        listen.lanAllowed = _config.lanAllowedIps;
        listen.lanDisallowed = _config.lanDisallowedIps;
        // Loopback only unless the LAN is allowed, then the chosen address or every address.
        listen.address = QHostAddress::LocalHost;
        if (_config.allowLan) {
            listen.address = QHostAddress::Any;
            if (!_config.bindAddress.isEmpty() && _config.bindAddress != QLatin1String("*")) {
                const QHostAddress chosen(_config.bindAddress);
                if (!chosen.isNull())
                    listen.address = chosen;
            }
        }
        QString error;
        quint16 port = 0;
        const int id = _plane->listen(listen, &port, &error);
        if (id < 0) {
            coreLog().error(error);
            errors << error;
            continue;
        }
        coreLog().info(QStringLiteral("%1 listening on port %2").arg(listen.settings.name).arg(port));
        _listeners.push_back(id);
        _ports << port;
    }
    if (!errors.isEmpty())
        _listenerKey.clear();
    settingsChanged();
    return errors.join(QStringLiteral("; "));
}

void CoreEngine::updateProvider(const QString &name, std::function<void(QString)> done) {
    _providers.update(name, std::move(done));
}

QString CoreEngine::sideLoadProvider(const QString &name, const QString &data) { return _providers.sideLoad(name, data); }

QString CoreEngine::clearEffect(qint64 profileId) {
    if (!isInit())
        return QStringLiteral("the core is not initialised");
    return _providers.clearProfile(profileId);
}

qint64 CoreEngine::memory() const {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void CoreEngine::setSpliceRelay(bool on) { _plane->setSplice(on); }

void CoreEngine::forceGc() { malloc_trim(0); }
