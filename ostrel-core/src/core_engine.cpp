/*
 * Ties the core together on the control thread: it holds the current configuration, opens and
 * closes listeners, and passes events on as signals. Files are read and rules compiled on worker
 * threads; the result comes back through a continuation and is put in place by apply. Connections
 * do not read the engine's members for routing: publish gathers rules, groups, settings and name
 * services into a snapshot in _routes, which the data plane is given. So a change to one of those
 * parts takes effect once publish, often by way of settingsChanged, has run. init has to succeed
 * before setupConfig.
 */
#include "core_engine.h"

#include "connection_flow.h"
#include "core_log.h"
#include "file_modes.h"
#include "data_plane.h"
#include "dns/dns_service.h"
#include "outbound_socket.h"
#include "process_lookup.h"
#include "rule_program.h"
#include "transparent_inbound.h"
#include "tun_service.h"
#include "yaml_json.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

#include <malloc.h>
#include <unistd.h>

// The callbacks handed out here read _config, _lookup and _dns when they are called, so a newly
// applied configuration reaches health checks and downloads without being passed to them again.
// _lookup starts as the system's names because the DNS service wraps that object further down.
CoreEngine::CoreEngine(QObject *parent)
    : QObject(parent), _providers(&_paths, &_downloader), _geo(&_paths, &_downloader, &_geoDatabases),
      _health(&_registry, [this] { return dialOptions(); }, [this] { return userAgent(); },
              [this] { return _config.unifiedDelay; }),
      _lookup(std::make_shared<SystemNameLookup>()) {
    _downloader.setDialOptions([this] { return dialOptions(); });
    connect(&_providers, &ProviderManager::proxiesLoaded, this,
            [this](const QString &provider, const std::vector<ProxyDef> &list) { _registry.setProviderProxies(provider, list); });
    // Different rule sets can need different geo lists, so the view is marked stale even though
    // the databases themselves have not changed.
    connect(&_providers, &ProviderManager::ruleSetsChanged, this, [this] {
        _ruleSets = _providers.ruleSets();
        _geoViewStale = true;
        publish();
    });
    connect(&_providers, &ProviderManager::loaded, this,
            [this](const QString &provider) { Q_EMIT coreEvent(QStringLiteral("loaded"), Json(toStd(provider))); });
    connect(&_geo, &GeoUpdater::geoEvent, this, [this](const Json &data) {
        // New geo lists change which servers the DNS policy picks.
        if (!data.value("updating", false))
            _dns->configure(_config.dns, _config.hosts, &_geoDatabases);
        // A database that was replaced is read afresh by the connections too.
        if (_geoDatabases.generation() != _geoViewGeneration) {
            _geoViewStale = true;
            publish();
        }
        Q_EMIT coreEvent(QStringLiteral("geoUpdate"), data);
    });
    connect(&_health, &HealthChecker::delay, this, [this](const Json &data) { Q_EMIT coreEvent(QStringLiteral("delay"), data); });

    // The DNS threads log through the control thread.
    _dns = std::make_unique<DnsService>([this](CoreLogLevel level, const QString &text) {
        QMetaObject::invokeMethod(this, [level, text] { coreLog().log(level, text); }, Qt::QueuedConnection);
    });
    // The connections look names up through it while its "dns" section is on, through the
    // system otherwise; one to a fake address gets its name back before any rule sees it.
    _lookup = _dns->nameLookup(_lookup);
    // Holds a bare pointer to the DNS service and is copied into the snapshots, so _dns has to
    // outlive the plane's workers; the destructor's order sees to that.
    _rewrite = [dns = _dns.get()](ConnMetadata &md) { dns->restoreFakeName(md); };
    // Selections apply to the next connection at once; picks that delay measurements change are
    // taken in together, at most a few times a second.
    _groupsSoon.setSingleShot(true);
    _groupsSoon.setInterval(100);
    connect(&_groupsSoon, &QTimer::timeout, this, &CoreEngine::publish);
    // A running timer is not started again: changes at 0, 30 and 90 ms share one publish at about
    // 100 ms. Restarting it would push the publish back with each change, and a steady stream of
    // measurements could hold it off for long.
    _registry.setChangeListener([this](bool now) {
        if (now)
            publish();
        else if (!_groupsSoon.isActive())
            _groupsSoon.start();
    });

    _processes = std::make_shared<ProcessLookup>();
    _plane = std::make_unique<DataPlane>(&_routes);
    _tun = std::make_unique<TunService>(_plane.get());
    _tracker.setCloser([plane = _plane.get()](const ConnRecord &record) { plane->close(record); });
    _flow = std::make_unique<ConnectionFlow>(&_tracker, [this](const QByteArray &record) { Q_EMIT connectionFinished(record); });
    _plane->onBatch = [this](PlaneBatch &batch) { _flow->handle(batch); };
    publish();
}

// The order matters. stopListener still calls into the TUN, DNS and plane objects and publishes
// once more, so it comes first. The plane goes before the flow, which its onBatch callback uses,
// and before the DNS service, to which the published rewrite points.
CoreEngine::~CoreEngine() {
    stopListener();
    _dns->closeLookups();  // no answer reaches a worker that is going away
    _processes->close();
    _tun.reset();
    _plane.reset();  // its workers end; connections still open close with them
    _flow.reset();
    _dns.reset();  // its threads end before the engine they log through
}

// Replaces the lookup and rewrite the constructor took from the DNS service. A null lookup falls
// back to the system's names, so the snapshot is not left without one; dialOptions hands the new
// lookup on as well.
void CoreEngine::setNameServices(std::shared_ptr<NameLookup> lookup, DestinationRewrite rewrite) {
    _lookup = lookup ? std::move(lookup) : std::make_shared<SystemNameLookup>();
    _rewrite = std::move(rewrite);
    publish();
}

// Builds a new RouteSettings instead of changing the current one, which snapshots already handed
// out share. It has to be called after a change to the ports, local addresses, TUN subnet, dial
// timeout or the configuration values copied here; until then connections are routed by the old
// ones.
void CoreEngine::settingsChanged() {
    auto settings = std::make_shared<RouteSettings>();
    settings->mode = _config.mode;
    settings->preferIpv6 = _config.ipv6;
    settings->hosts = _config.hosts;
    settings->ownPorts = _ports;
    settings->localAddresses = _localAddresses;
    settings->findProcessMode = _config.findProcessMode;
    settings->dialTimeoutMs = _dialTimeoutMs;
    settings->tunSubnet = _tun->subnet();
    _routeSettings = std::move(settings);
    publish();
}

// Puts the current parts into one new snapshot, so that a connection sees rules, groups and
// settings that belong together. While _holdRoutes is set the call is dropped, not remembered:
// whoever sets it has to publish after clearing it.
void CoreEngine::publish() {
    if (_holdRoutes)
        return;
    // This snapshot already includes the group picks that were waiting, so the timer's own publish
    // would be a repeat.
    _groupsSoon.stop();
    // Changes of groups or settings reuse the existing view. What the rules need is collected from
    // both the program and the rule sets, and _processRules comes out of the same walk, so
    // replacing either of them without setting _geoViewStale would leave the view and that flag
    // describing the old rules.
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
        _processRules = needs.process;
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
    snapshot->processes = _processes;
    snapshot->processRules = _processRules;
    _routes.publish(std::move(snapshot));
}

// The checks come before the first member is set, so a refused home leaves the engine's paths and
// version as they were. error must not be null, since each refusal writes its reason there.
bool CoreEngine::init(const QString &home, int version, QString *error) {
    if (PathGuard::hasControlCharacter(home)) {
        *error = QStringLiteral("home-dir holds a control character");
        return false;
    }
    if (!QDir::isAbsolutePath(home)) {
        *error = QStringLiteral("home-dir must be an absolute path");
        return false;
    }
    // Provider files with proxy passwords live below it: only the user may enter, also when the
    // folder was there before; a folder that is not the user's own to close is refused.
    if (const QString refused = FileModes::makePrivateHome(home); !refused.isEmpty()) {
        *error = QStringLiteral("home-dir refused: %1").arg(refused);
        return false;
    }
    _paths.setHome(home);
    _geoDatabases.setHome(_paths.home());
    _version = version;
    coreLog().info(QStringLiteral("initialised with home %1").arg(_paths.home()));
    return true;
}

// Hosts and lookup are taken as they stand at this call, while the own-listener test asks the
// engine again each time it is used. Options that are kept therefore miss later configurations,
// and they must not outlive the engine.
DialOptions CoreEngine::dialOptions() const {
    DialOptions options;
    options.preferIpv6 = _config.ipv6;
    options.hosts = _config.hosts;
    options.isOwnListener = [this](const QHostAddress &address, quint16 port) { return isOwnListener(address, port); };
    options.lookup = _lookup;
    // _dns is null until the constructor has made it; without it the options carry no test for
    // fake addresses.
    if (_dns)
        options.fakeAddress = [dns = _dns.get()](const QHostAddress &address, QString &name) { return dns->isFakeAddress(address, name); };
    return options;
}

// A value of nothing but blanks counts as unset. Other values are returned as written, surrounding
// blanks included.
QString CoreEngine::userAgent() const {
    return _config.globalUa.trimmed().isEmpty() ? QStringLiteral("OstrelCore/1.0") : _config.globalUa;
}

namespace {

// Worker-thread steps: plain functions over a path, touching no engine state and no log.

QString checkConfigFile(const QString &file) {
    // Runs the whole parse and drops the result; an empty return value means the file was
    // accepted. A ConfigError's message is passed on unchanged, while other exceptions get the
    // file name put in front.
    try {
        ConfigParser::parse(YamlJson::loadFile(file));
    } catch (const ConfigError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("cannot check %1: %2").arg(file, QString::fromUtf8(e.what()));
    }
    return {};
}

// On failure config is null and error holds the reason; on success error is empty.
struct ProfileRead {
    Json config;
    QString error;
};

// Returns the file's settings in their order with "rules" under the name "rule". ConfigParser is
// not run here, so a map with settings it would reject still comes back.
ProfileRead readProfile(const QString &file) {
    try {
        Json root = YamlJson::loadFile(file);
        if (!root.is_object())
            return {Json(), root.is_null() ? QStringLiteral("configuration is empty")
                                           : QStringLiteral("configuration is not a map of settings")};
        // Keys are unique in a read file, so entries are appended without a search each; only a
        // "rules" renamed to "rule" can meet an existing "rule", whose place it then takes.
        Json out = Json::object();
        // The ordered map is a vector underneath. Appending through that base class skips the
        // search for an equal key that the map's own insertion makes, which is why the keys have
        // to be unique already.
        auto &entries = static_cast<Json::object_t::Container &>(out.get_ref<Json::object_t &>());
        entries.reserve(root.size());
        std::optional<size_t> ruleAt;
        for (auto &[key, value] : static_cast<Json::object_t::Container &>(root.get_ref<Json::object_t &>())) {
            const std::string name = key == "rules" ? std::string("rule") : key;
            // With "rules: A" first and "rule: B" later, A is stored at index 0 as "rule" and B
            // then overwrites it there, so one entry with B remains. In the opposite order the
            // later value wins in the same way.
            if (name == "rule" && ruleAt) {
                entries[*ruleAt].second = std::move(value);
                continue;
            }
            // Taken before the append, so the current size is the index the new entry is about to
            // get.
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

// On failure both pointers are null and error is set; setupConfig tells the two cases apart by
// config alone.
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

// A path that forRead turns down is answered at once, before this call returns. Otherwise done
// runs later, in the engine's thread, so callers have to be ready for both. The worker is given a
// copy of the path and nothing of the engine.
void CoreEngine::validateConfigFile(const QString &path, std::function<void(QString)> done) {
    QString error;
    const QString file = _paths.forRead(path, &error);
    if (file.isEmpty())
        return done(error);
    QtConcurrent::run([file] { return checkConfigFile(file); }).then(this, [done = std::move(done)](QString result) {
        done(result);
    });
}

// Answers at once or later in the same way as validateConfigFile. The Json is null when the text
// holds an error.
void CoreEngine::readConfigFile(const QString &path, std::function<void(Json, QString)> done) {
    QString error;
    const QString file = _paths.forRead(path, &error);
    if (file.isEmpty())
        return done(Json(), error);
    QtConcurrent::run([file] { return readProfile(file); }).then(this, [done = std::move(done)](ProfileRead read) {
        done(std::move(read.config), read.error);
    });
}

// Loads config.yaml from the home folder. What is needed from params is copied out first, because
// the reference may be gone by the time the worker has finished.
void CoreEngine::setupConfig(const Json &params, std::function<void(QString)> done) {
    if (!isInit())
        return done(QStringLiteral("the core is not initialised"));
    const QString testUrl = params.is_object() ? jsonText(params.value("test-url", Json())) : QString();
    // Empty optional and empty map differ: without a "selected-map" object the registry's
    // selections are not touched after loading, whereas an empty map is still applied. Entries
    // whose value is not a scalar are skipped.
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
            // Nothing has been changed up to here, so after a failed read the core goes on with
            // its previous configuration and listeners.
            if (!read.config) {
                coreLog().error(QStringLiteral("setup failed: %1").arg(read.error));
                return done(read.error);
            }
            _registry.setDefaultTestUrl(testUrl);
            // The selections name groups of the new configuration, so they are applied after it is
            // loaded. Listeners are rebound last, as they take their ports from _config. An error
            // from that step is reported to done, but the new configuration stays in force.
            apply(std::move(*read.config), std::move(read.program));
            if (selected)
                _registry.applySelectedMap(*selected);
            done(_listening ? rebindListeners() : QString());
        });
}

// Puts a read configuration in place. _config is replaced first because userAgent and the
// callbacks given out by the constructor read it, and the log level is set before the notes so
// that they are filtered by the new level.
void CoreEngine::apply(CoreConfig config, std::shared_ptr<const RuleProgram> program) {
    _config = std::move(config);
    coreLog().setLevel(_config.logLevel);
    // Interface and mark are set by one call; the mark in use is read back and passed in again so
    // that it stays as it is.
    OutboundSocket::configure(_config.interfaceName.toUtf8(), OutboundSocket::mark());
    for (const QString &note : _config.notes)
        coreLog().warning(note);
    _program = std::move(program);
    // Loading the registry and the providers can fire the change listener and ruleSetsChanged,
    // each of which publishes. Holding the routes keeps connections from seeing the new rules with
    // the old groups; settingsChanged below then publishes the finished state once.
    _holdRoutes = true;
    _geoDatabases.retryMissing();
    _registry.load(_config);
    _providers.setUserAgent(userAgent());
    _providers.load(_config);
    _dns->configure(_config.dns, _config.hosts, &_geoDatabases);
    _holdRoutes = false;
    // The new program may refer to other geo lists than the last one, so the view is rebuilt even
    // with unchanged databases. This has to be set before settingsChanged publishes.
    _geoViewStale = true;
    settingsChanged();
    _geo.configure(_config.geoxUrl, _config.geoAutoUpdate, _config.geoUpdateIntervalH, userAgent());
    configureHealthChecks();
    coreLog().info(QStringLiteral("configuration loaded: %1 proxies, %2 groups, %3 rules")
                       .arg(_config.proxies.size())
                       .arg(_config.groups.size())
                       .arg(_config.rules.size()));
}

// Reads the provider list, so it has to run after _providers.load. Providers with the check
// switched off are left out, and configure is called even if none remain.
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

// Works on a copy: when a key is rejected halfway through, the copy is dropped and _config keeps
// its values. A listener error is different, as the new settings are then already in place and
// stay.
QString CoreEngine::updateConfig(const Json &params) {
    CoreConfig next = _config;
    try {
        ConfigParser::applyRuntimeKeys(params, next);
    } catch (const ConfigError &e) {
        return e.message();
    }
    _config = std::move(next);
    coreLog().setLevel(_config.logLevel);
    OutboundSocket::configure(_config.interfaceName.toUtf8(), OutboundSocket::mark());
    _geo.configure(_config.geoxUrl, _config.geoAutoUpdate, _config.geoUpdateIntervalH, userAgent());
    const QString error = _listening ? rebindListeners() : QString();
    // Needed besides the rebinding, which returns early when the listener settings are the same,
    // and does not run at all while not listening. A change of mode alone would otherwise not
    // reach the connections.
    settingsChanged();
    return error;
}

// Does not publish itself; the registry's change listener, set in the constructor, does that. An
// empty proxy name gives the choice back to the group.
QString CoreEngine::changeProxy(const QString &group, const QString &proxy) {
    const QString error = _registry.changeSelection(group, proxy);
    if (error.isEmpty())
        coreLog().info(QStringLiteral("%1 now uses %2").arg(group, proxy.isEmpty() ? QStringLiteral("its own choice") : proxy));
    return error;
}

// A blank url stands for the default test URL. The result repeats the URL that was really used, so
// the caller sees which one it was.
void CoreEngine::testDelay(const QString &name, const QString &url, int timeoutMs, std::function<void(Json)> done) {
    const QString testUrl = url.trimmed().isEmpty() ? _registry.defaultTestUrl() : url.trimmed();
    _health.test(name, testUrl, timeoutMs, QString(), [name, testUrl, done = std::move(done)](int value) {
        done({{"name", toStd(name)}, {"url", toStd(testUrl)}, {"value", value}});
    });
}

// _listening stays true after a failure, so a later setupConfig or updateConfig tries again. False
// does not mean that nothing is open: one failed port, or a DNS or TUN error, is enough for it
// while the other listeners serve.
bool CoreEngine::startListener() {
    _listening = true;
    const QString error = rebindListeners();
    return error.isEmpty();
}

// _listening is cleared so that later configuration changes do not open the ports again. The TUN
// device stops before the DNS server it may be sending queries to. The final settingsChanged takes
// the closed ports and the TUN subnet out of the published routes.
bool CoreEngine::stopListener() {
    _listening = false;
    if (_tun->running()) {
        _tun->stop();
        coreLog().info(QStringLiteral("TUN device %1 closed").arg(_config.tun.device));
    }
    closeTransparentUdp();
    _dns->stopListening();
    for (const OpenListener &open : _listeners)
        _plane->closeListener(open.id);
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

// Compares with the ports and addresses noted at the last rebinding or TUN change; the interfaces
// are not read again for each question.
bool CoreEngine::isOwnListener(const QHostAddress &address, quint16 port) const {
    return reachesOwnListener(address, port, _ports, _localAddresses);
}

// Brings DNS, TUN and proxy listeners in line with _config. Failures are collected instead of
// ending the pass, so one busy port does not keep the others closed. The return value joins them
// with "; " and is empty when everything opened.
QString CoreEngine::rebindListeners() {
    enum class Kind { Proxy, Redir, Tproxy };
    struct Spec {
        InboundSettings::Protocols protocols;
        const char *name;
        int port;
        Kind kind;
    };
    const Spec specs[] = {
        {InboundSettings::Mixed, "DEFAULT-MIXED", _config.mixedPort, Kind::Proxy},
        {InboundSettings::HttpOnly, "DEFAULT-HTTP", _config.port, Kind::Proxy},
        {InboundSettings::SocksOnly, "DEFAULT-SOCKS", _config.socksPort, Kind::Proxy},
        {InboundSettings::Transparent, "DEFAULT-REDIR", _config.redirPort, Kind::Redir},
        {InboundSettings::Transparent, "DEFAULT-TPROXY", _config.tproxyPort, Kind::Tproxy},
    };
    // The key sums up what the proxy listeners depend on. With the LAN off, bind address "*", no
    // users or subnets and only the mixed port 7890, it is "0|*|7890|0|0|0|0"; the part before the
    // ports, "0|*", is kept as shared. A new listener setting has to go in here, or changing it
    // would not reopen anything.
    QStringList keyParts = {QString::number(_config.allowLan), _config.bindAddress};
    for (const auto &[user, pass] : _config.authentication)
        keyParts << user + QLatin1Char(':') + pass;
    for (const Subnet &s : _config.skipAuthPrefixes + _config.lanAllowedIps + _config.lanDisallowedIps)
        keyParts << s.address.toString() + QLatin1Char('/') + QString::number(s.prefix);
    const QString shared = keyParts.join(QLatin1Char('|'));
    for (const Spec &spec : specs)
        keyParts << QString::number(spec.port);
    const QString key = keyParts.join(QLatin1Char('|'));
    // The DNS server follows the listeners; it keeps its socket while its own settings stay. A
    // DNS port in use is reported with the listeners' failures; the proxy ports still open.
    const quint16 dnsPort = _dns->port();
    const QString dnsError = _dns->listen({_config.allowLan, _config.lanAllowedIps, _config.lanDisallowedIps});
    if (!dnsError.isEmpty())
        coreLog().error(dnsError);
    else if (_dns->port() && _dns->port() != dnsPort)
        coreLog().info(QStringLiteral("DNS listening on port %1").arg(_dns->port()));
    // The TUN device follows the listeners too (it takes DNS to the server just opened).
    const QString tunError = startTun();
    // The DNS error is kept out of the errors list and joined just for the result. It therefore
    // does not clear _listenerKey below, and proxy listeners that opened well are not rebound on
    // its account; DNS is tried on each call anyway.
    const auto report = [&dnsError](QStringList errors) {
        if (!dnsError.isEmpty())
            errors.prepend(dnsError);
        return errors.join(QStringLiteral("; "));
    };
    if (key == _listenerKey && !_listeners.empty())
        return report(tunError.isEmpty() ? QStringList() : QStringList{tunError});
    // The UDP side of TPROXY is bound to the old port and admission rules, so it is closed here
    // and opened again at the end if its listener is there.
    closeTransparentUdp();
    _listenerKey = key;
    _localAddresses = QNetworkInterface::allAddresses();
    QStringList errors;
    if (!tunError.isEmpty())
        errors << tunError;
    // Loopback only unless the LAN is allowed, then the chosen address or every address.
    QHostAddress address = QHostAddress::LocalHost;
    if (_config.allowLan) {
        address = QHostAddress::Any;
        if (!_config.bindAddress.isEmpty() && _config.bindAddress != QLatin1String("*")) {
            // A bind address that does not parse gives a null QHostAddress, in which case every
            // address stays chosen.
            const QHostAddress chosen(_config.bindAddress);
            if (!chosen.isNull())
                address = chosen;
        }
    }
    const auto listenSpec = [this, &address](const Spec &spec, quint16 wanted) {
        DataPlane::ListenSpec listen;
        listen.settings.protocols = spec.protocols;
        listen.settings.name = QString::fromLatin1(spec.name);
        listen.settings.port = wanted;
        listen.settings.authentication = _config.authentication;
        listen.settings.skipAuthPrefixes = _config.skipAuthPrefixes;
        listen.allowLan = _config.allowLan;
        listen.lanAllowed = _config.lanAllowedIps;
        listen.lanDisallowed = _config.lanDisallowedIps;
        listen.address = address;
        const QList<QHostAddress> local = _localAddresses;
        // A connection made to the port itself rather than handed to it by the firewall has
        // nowhere to go.
        auto handedOver = [local, wanted](const QHostAddress &destination, quint16 port) {
            return !(port == wanted && (destination.isLoopback() || local.contains(destination)));
        };
        if (spec.kind == Kind::Redir) {
            listen.transparent = [handedOver](int fd, ConnMetadata &md) {
                if (!TransparentInbound::redirectedDestination(fd, md.destinationIp, md.destinationPort) ||
                    !handedOver(md.destinationIp, md.destinationPort))
                    return false;
                md.inType = QStringLiteral("REDIR");
                return true;
            };
        } else if (spec.kind == Kind::Tproxy) {
            listen.prepare = [](int fd) { return TransparentInbound::makeTransparent(fd); };
            listen.transparent = [handedOver](int fd, ConnMetadata &md) {
                if (!TransparentInbound::socketDestination(fd, md.destinationIp, md.destinationPort) ||
                    !handedOver(md.destinationIp, md.destinationPort))
                    return false;
                md.inType = QStringLiteral("TPROXY");
                return true;
            };
        }
        return listen;
    };
    // Ports are left out on purpose: this tells whether a listener that has to remain on its old
    // port already has the current settings.
    const QString settingsKey = shared + QLatin1Char('|') + address.toString();
    // Ports a listener failed to bind in this pass.
    QList<quint16> failedPorts;
    // Takes the port separately from the spec because a listener may be opened again on its old
    // port. The ListenSpec is stored with the listener, so that it can later be restored just as
    // it was.
    const auto open = [&](const Spec &spec, quint16 wanted, QString *error) {
        QString failure;
        quint16 port = 0;
        DataPlane::ListenSpec listen = listenSpec(spec, wanted);
        const int id = _plane->listen(listen, &port, &failure);
        if (id < 0) {
            if (spec.kind == Kind::Tproxy && failure.contains(QLatin1String("Operation not permitted")))
                failure += QStringLiteral(" (transparent proxying needs the CAP_NET_ADMIN capability)");
            *error = failure;
            failedPorts << wanted;
            return false;
        }
        coreLog().info(QStringLiteral("%1 listening on port %2").arg(QString::fromLatin1(spec.name)).arg(port));
        _listeners.push_back({QString::fromLatin1(spec.name), id, port, address, settingsKey, std::move(listen)});
        return true;
    };
    // Each new listener opens before the one it replaces closes: a port that cannot be had
    // leaves the previous listener serving. A port the core itself holds is let go of first.
    std::vector<OpenListener> previous = std::move(_listeners);
    _listeners.clear();
    const auto previousNamed = [&previous](const QString &name) {
        return std::find_if(previous.begin(), previous.end(), [&name](const OpenListener &l) { return l.name == name; });
    };
    // Previous listeners closed in this pass: one whose port a failed bind leaves without a
    // listener is opened again as it was.
    std::vector<OpenListener> released;
    // Erasing invalidates iterators into previous, so after this call the callers search by name
    // again instead of using an earlier result.
    const auto closePrevious = [this, &previous, &released](std::vector<OpenListener>::iterator it) {
        _plane->closeListener(it->id);
        released.push_back(std::move(*it));
        previous.erase(it);
    };
    for (const Spec &spec : specs) {
        if (spec.port <= 0)
            continue;
        const QString name = QString::fromLatin1(spec.name);
        // The holder may be this same listener with changed settings, or another one whose port is
        // now wanted here. If HTTP was on 7890 and mixed now takes 7890, HTTP is closed first,
        // since the bind would otherwise fail against the core itself.
        const auto holder = std::find_if(previous.begin(), previous.end(), [&spec](const OpenListener &l) { return l.port == spec.port; });
        if (holder != previous.end())
            closePrevious(holder);
        QString error;
        if (open(spec, quint16(spec.port), &error)) {
            const auto replaced = previousNamed(name);
            if (replaced != previous.end())
                closePrevious(replaced);
            continue;
        }
        coreLog().error(error);
        errors << error;
        const auto kept = previousNamed(name);
        if (kept == previous.end())
            continue;
        // Say mixed moves from 7890 to 7891 and 7891 is taken. With equal settings the listener on
        // 7890 is carried over untouched. With changed settings, such as new users, it is closed
        // and opened on 7890 with them, so that the old rules do not stay in use.
        if (kept->settings == settingsKey) {
            _listeners.push_back(*kept);
            previous.erase(kept);
        } else {
            // Still its port, with the settings just loaded.
            const quint16 port = kept->port;
            closePrevious(kept);
            if (!open(spec, port, &error)) {
                coreLog().error(error);
                errors << error;
                continue;
            }
        }
        coreLog().warning(QStringLiteral("%1 stays on port %2").arg(name).arg(_listeners.back().port));
    }
    // What is left are listeners whose port is now switched off; the others were carried over or
    // closed in the loop.
    for (const OpenListener &left : previous)
        _plane->closeListener(left.id);
    // Restores a closed listener when its port is unserved and a bind on it failed in this pass.
    // In the case of HTTP giving up 7890 to mixed, a failed bind for mixed brings HTTP back on
    // 7890. A port that was given up without such a failure stays closed.
    for (OpenListener &back : released) {
        const bool served = std::any_of(_listeners.begin(), _listeners.end(), [&back](const OpenListener &l) { return l.port == back.port; });
        if (served || !failedPorts.contains(back.port))
            continue;
        QString error;
        back.id = _plane->listen(back.spec, nullptr, &error);
        if (back.id < 0) {
            coreLog().error(error);
            continue;
        }
        coreLog().warning(QStringLiteral("%1 stays on port %2 with its previous settings").arg(back.name).arg(back.port));
        _listeners.push_back(std::move(back));
    }
    // Built from what is really open, not from the configuration, because a listener may have
    // stayed on its previous port.
    _ports.clear();
    for (const OpenListener &l : _listeners) {
        _ports << l.port;
        if (l.name != QLatin1String("DEFAULT-TPROXY"))
            continue;
        QString error;
        const int fd = TproxyUdp::open(l.address, l.port, &error);
        if (fd < 0) {
            coreLog().error(error);
            errors << error;
            continue;
        }
        TproxyUdp::Admission admission{_config.allowLan, _config.lanAllowedIps, _config.lanDisallowedIps};
        const quint16 port = l.port;
        // There is one UDP socket, so one handler takes it: the factory makes it for worker 0 and
        // returns null for other workers.
        _tproxyUdp = _plane->attach([fd, port, admission](WorkerHost &host) -> std::unique_ptr<WorkerLoop::Handler> {
            if (host.workerIndex() != 0)
                return nullptr;
            return std::make_unique<TproxyUdp>(host, fd, port, admission);
        });
    }
    // With the key cleared, the next call with the same settings tries the failed parts again
    // instead of stopping at the comparison above.
    if (!errors.isEmpty())
        _listenerKey.clear();
    settingsChanged();
    return report(errors);
}

// Called from rebindListeners after the DNS server has been opened, since the port it really got
// is needed here. Both the start and the stop refresh the local addresses and publish, because the
// device's own address comes and goes with it.
QString CoreEngine::startTun() {
    if (!_config.tun.enable) {
        if (_tun->running()) {
            _tun->stop();
            coreLog().info(QStringLiteral("TUN device %1 closed").arg(_config.tun.device));
            _localAddresses = QNetworkInterface::allAddresses();
            settingsChanged();
        }
        return {};
    }
    TunService::Settings settings;
    settings.tun = _config.tun;
    settings.fakeRange = {_config.dns.fakeIpRange.first, _config.dns.fakeIpRange.second};
    // DNS taken from the device goes to the core's own server, on loopback when it listens on
    // every address.
    QHostAddress host;
    quint16 port = 0;
    if (_config.dns.enable && _dns->port() && _config.dns.listenAddress(host, port)) {
        // A wildcard address is good for listening but is no destination to send queries to. The
        // port comes from the running server, the host from the configuration.
        if (host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6 || host == QHostAddress::Any)
            host = QHostAddress::LocalHost;
        settings.dnsAddress = host;
        settings.dnsPort = _dns->port();
    } else if (!_config.tun.dnsHijack.isEmpty()) {
        coreLog().warning(QStringLiteral("TUN: dns-hijack needs the core's DNS server (dns.enable and dns.listen); DNS is routed by the rules instead"));
    }
    const bool wasRunning = _tun->running();
    const QString error = _tun->start(settings);
    if (!error.isEmpty()) {
        coreLog().error(error);
    } else if (!wasRunning || !(_tunStarted == settings)) {
        // Logged when the device was down before or its settings differ from the last successful
        // start; a rebinding that changes nothing about it stays quiet.
        const Subnet subnet = _tun->subnet();
        coreLog().info(QStringLiteral("TUN device %1 up: %2/%3, %4 stack, auto-route %5")
                           .arg(_config.tun.device, subnet.address.toString())
                           .arg(subnet.prefix)
                           .arg(TunConfig::stackName(_config.tun.stack), _config.tun.autoRoute ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // After a failure the earlier settings are kept, so the comparison above is made with the last
    // ones that worked.
    if (error.isEmpty())
        _tunStarted = settings;
    // Its address is one of this machine's from now on.
    _localAddresses = QNetworkInterface::allAddresses();
    settingsChanged();
    return error;
}

// -1 stands for nothing attached, which makes a second call harmless; stopListener and
// rebindListeners both call this without asking first.
void CoreEngine::closeTransparentUdp() {
    if (_tproxyUdp >= 0)
        _plane->detach(_tproxyUdp);
    _tproxyUdp = -1;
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

// Resident memory in bytes, or 0 if it cannot be read. The second field of statm counts resident
// pages: "5000 1200 300" with pages of 4096 bytes gives 1200 * 4096 = 4915200.
qint64 CoreEngine::memory() const {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void CoreEngine::setSpliceRelay(bool on) { _plane->setSplice(on); }

// The value reaches the connections through the route settings, hence the publish.
void CoreEngine::setDialTimeoutMs(int ms) {
    _dialTimeoutMs = ms;
    settingsChanged();
}

// Nothing is collected here: glibc is asked to give free heap memory back to the system.
void CoreEngine::forceGc() { malloc_trim(0); }
