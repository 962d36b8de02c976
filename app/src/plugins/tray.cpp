/*
 * Turns a tray description into channel messages, and the host's calls back into callbacks and
 * events. show() queues a step that encodes the menu with numeric ids and a text signature, and
 * sends it unless the tray is visible with that same signature. A selection comes back as an id,
 * which handleCall looks up in the callback map of the encoding in force. The title, visibility,
 * signature and callbacks are shared by the queued steps, so those steps must run one at a time.
 */
#include "plugins/tray.h"

#include "common/json.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TrayMenuItem TrayMenuItem::action(QString label, std::function<void()> onTap, bool enabled) {
    TrayMenuItem item;
    item.kind = Kind::action;
    item.label = std::move(label);
    item.onTap = std::move(onTap);
    item.enabled = enabled;
    return item;
}

TrayMenuItem TrayMenuItem::checkbox(QString label, bool checked, std::function<void()> onTap, bool enabled) {
    TrayMenuItem item;
    item.kind = Kind::checkbox;
    item.label = std::move(label);
    item.checked = checked;
    item.onTap = std::move(onTap);
    item.enabled = enabled;
    return item;
}

TrayMenuItem TrayMenuItem::submenu(QString label, std::vector<TrayMenuItem> items, bool enabled) {
    TrayMenuItem item;
    item.kind = Kind::submenu;
    item.label = std::move(label);
    item.items = std::move(items);
    item.enabled = enabled;
    return item;
}

namespace {

// Converts nested lists and maps recursively; the result serves as the text for comparing trays,
// not as the message sent to the host.
Json toJson(const ChannelValue &value) {
    switch (value.type()) {
    case ChannelValue::Type::Null:
        return nullptr;
    case ChannelValue::Type::Bool:
        return *value.asBool();
    case ChannelValue::Type::Int:
        return *value.asInt();
    case ChannelValue::Type::Double:
        return *value.asDouble();
    case ChannelValue::Type::String:
        return value.asString()->toStdString();
    case ChannelValue::Type::List: {
        Json list = Json::array();
        for (const ChannelValue &item : *value.asList())
            list.push_back(toJson(item));
        return list;
    }
    case ChannelValue::Type::Map: {
        Json map = Json::object();
        for (const auto &[key, item] : *value.asMap())
            map[key.toStdString()] = toJson(item);
        return map;
    }
    }
    return nullptr;
}

// One allocator serves a whole encoding and is passed by reference through the submenus, so ids
// are unique within a menu and start over with the next encoding.
struct IdAllocator {
    qint64 current = 1024;
    qint64 next() { return current++; }
};

ChannelValue::List encodeItems(const std::vector<TrayMenuItem> &items, IdAllocator &ids,
                               std::map<qint64, TrayMenuItem> &callbacks) {
    ChannelValue::List encoded;
    for (const TrayMenuItem &item : items) {
        // Taken before the recursion, so a submenu precedes its entries. An action, a submenu with
        // two entries and a separator get 1024, 1025, then 1026 and 1027 for the entries, and
        // 1028.
        const qint64 id = ids.next();
        // Every kind is stored, separators and submenus included; handleCall filters by kind when
        // an id comes back.
        callbacks[id] = item;
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            encoded.push_back(ChannelMap{{"id", id}, {"type", "separator"}});
            break;
        case TrayMenuItem::Kind::action:
            encoded.push_back(ChannelMap{{"id", id}, {"type", "action"}, {"label", item.label}, {"enabled", item.enabled}});
            break;
        case TrayMenuItem::Kind::checkbox:
            encoded.push_back(ChannelMap{{"id", id},
                                         {"type", "checkbox"},
                                         {"label", item.label},
                                         {"enabled", item.enabled},
                                         {"checked", item.checked}});
            break;
        case TrayMenuItem::Kind::submenu: {
            ChannelValue::List children = encodeItems(item.items, ids, callbacks);
            encoded.push_back(ChannelMap{{"id", id},
                                         {"type", "submenu"},
                                         {"label", item.label},
                                         {"enabled", item.enabled},
                                         {"items", std::move(children)}});
            break;
        }
        }
    }
    return encoded;
}

const QString trayToolTip = QStringLiteral("Kyv Access");
constexpr double iconScales[] = {1.0, 2.0, 3.0, 4.0};

} // namespace

EncodedTray TrayCodec::encode(const TraySpec &spec) {
    EncodedTray encoded;
    IdAllocator ids;
    encoded.toolTip = trayToolTip;
    encoded.items = encodeItems(spec.menu, ids, encoded.callbacks);
    // Callbacks are left out, so a menu that differs only in its onTap functions has an equal
    // signature and is not sent again. The title is absent too, since it has its own message.
    const ChannelValue signature = ChannelMap{
        {"icon", ChannelMap{{"asset", spec.icon.asset},
                            {"isTemplate", spec.icon.isTemplate},
                            {"size", spec.icon.size},
                            {"position", "leading"}}},
        {"toolTip", encoded.toolTip},
        {"menu", encoded.items}};
    encoded.signature = QString::fromStdString(toJson(signature).dump());
    return encoded;
}

// For scale 2.0, "images/tray.png" becomes "images/2.0x/tray.png". A bare "tray.png" has the path
// "." and becomes "2.0x/tray.png", without a leading "./".
QString TrayCodec::variantPath(const QString &asset, double scale) {
    if (scale == 1.0)
        return asset;
    const QFileInfo info(asset);
    const QString folder = QString::number(scale, 'f', 1) + QLatin1Char('x');
    const QString dir = info.path();
    const QString file = folder + QLatin1Char('/') + info.fileName();
    return dir == QLatin1String(".") ? file : dir + QLatin1Char('/') + file;
}

Tray::Tray(ChannelEndpoint &endpoint, QString id, AssetReader readAsset)
    : _channel(endpoint, ChannelNames::tray), _id(std::move(id)), _readAsset(std::move(readAsset)) {
    // The handler captures this, which is why the destructor has to remove it. The host gets a
    // success answer even for a call that handleCall ignores.
    _channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
        handleCall(call);
        result.success();
    });
}

Tray::~Tray() {
    // Detached before the stream closes, so no later host call can reach a closed stream or a
    // destroyed tray.
    _channel.setMethodCallHandler({});
    _events.close();
}

Tray &Tray::instance() {
    static Tray *tray = new Tray(ChannelMessenger::process().app(),
                                 QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(), &Tray::readResource);
    return *tray;
}

std::optional<QByteArray> Tray::readResource(const QString &asset) {
    QFile file(QStringLiteral(":/") + asset);
    // Checked apart from opening, because absence is normal for a density that was not supplied,
    // while a file that exists but cannot be read is a failure.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(asset, file.errorString()).toStdString());
    return file.readAll();
}

// Each queued step is a named task before it is awaited (ARCHITECTURE, Threads).
QCoro::Task<> Tray::show(TraySpec spec) {
    // Shared ownership keeps the description alive while the step waits in the queue, and lets the
    // closure be copied without copying the menu.
    auto held = std::make_shared<const TraySpec>(std::move(spec));
    auto step = _queue.run([this, held] { return doShow(held); });
    co_await std::move(step);
}

QCoro::Task<> Tray::setTitle(QString title) {
    // Stored before queueing, not inside the step. If "A" and "B" are both set before the first
    // step runs, that step applies "B" and the second finds nothing to change.
    _pendingTitle = std::move(title);
    auto step = _queue.run([this] { return doSetTitle(); });
    co_await std::move(step);
}

QCoro::Task<> Tray::hide() {
    auto step = _queue.run([this] { return doHide(); });
    co_await std::move(step);
}

QCoro::Task<> Tray::openMenu() {
    auto step = _queue.run([this] { return doOpenMenu(); });
    co_await std::move(step);
}

// Built outside the coroutine: GCC 12 mishandles brace lists inside coroutine bodies.
ChannelValue Tray::showArguments(const TraySpec &spec, const EncodedTray &encoded) const {
    ChannelValue::List reps;
    for (const double scale : iconScales) {
        // A missing density is skipped, so the host may get fewer than four images, or none; a
        // read failure is thrown and ends the show before anything is sent.
        const std::optional<QByteArray> bytes = _readAsset(TrayCodec::variantPath(spec.icon.asset, scale));
        if (bytes)
            reps.push_back(ChannelMap{{"scale", scale}, {"bytes", QString::fromLatin1(bytes->toBase64())}});
    }
    const ChannelMap icon{{"isTemplate", spec.icon.isTemplate}, {"size", spec.icon.size}, {"position", "leading"}, {"reps", reps}};
    // The current title goes along, which is how one set while the tray was hidden reaches the
    // host.
    return ChannelMap{{"id", _id}, {"icon", icon}, {"toolTip", encoded.toolTip}, {"title", _title}, {"menu", encoded.items}};
}

ChannelValue Tray::titleArguments(const QString &title) { return ChannelMap{{"title", title}}; }

QCoro::Task<> Tray::doShow(std::shared_ptr<const TraySpec> spec) {
    EncodedTray encoded = TrayCodec::encode(*spec);
    if (_visible && _lastSignature == encoded.signature) {
        // Same menu, same ids: only the callbacks are new.
        _callbacks = std::move(encoded.callbacks);
        co_return;
    }
    // Apart from the co_await: a resource failure must not unwind through a suspended call.
    ChannelValue arguments = showArguments(*spec, encoded);
    const ChannelValue reply = co_await _channel.call(QStringLiteral("show"), std::move(arguments));
    // State changes only after the host answers true; an empty or false answer counts as a
    // refusal. Until then, ids from the host still resolve to the previous menu's callbacks.
    if (reply.asBool() == std::optional<bool>(true)) {
        _callbacks = std::move(encoded.callbacks);
        _lastSignature = encoded.signature;
        _visible = true;
    } else {
        // Forgetting the signature makes the next show send even an unchanged tray. Visibility and
        // callbacks stay, as an earlier tray may still be in use.
        _lastSignature.reset();
    }
}

QCoro::Task<> Tray::doSetTitle() {
    const QString title = _pendingTitle;
    if (title == _title)
        co_return;
    // Recorded even when the tray is hidden, so that the next show that is sent carries it.
    _title = title;
    if (_visible)
        co_await _channel.call(QStringLiteral("setTitle"), titleArguments(title));
}

QCoro::Task<> Tray::doHide() {
    // The state is cleared after the call, so if it throws, the tray still counts as visible and
    // its callbacks keep working.
    co_await _channel.call(QStringLiteral("hide"));
    _visible = false;
    // Without this reset the signature would outlive the tray it describes; showing the same tray
    // again has to reach the host.
    _lastSignature.reset();
    _callbacks.clear();
}

// Asked outside the queue, so it goes by the visibility of the moment, even while a show is still
// waiting.
QCoro::Task<bool> Tray::isAvailable() {
    if (!_visible)
        co_return false;
    std::optional<bool> available;
    try {
        QCoro::Task<ChannelValue> asking = _channel.call(QStringLiteral("isAvailable"));
        const ChannelValue reply = co_await std::move(asking);
        available = reply.asBool();
    } catch (const std::exception &) {
        // A host that cannot tell has no tray to offer either.
    }
    co_return available.value_or(false);
}

QCoro::Task<> Tray::doOpenMenu() {
    co_await _channel.call(QStringLiteral("openMenu"));
}

void Tray::handleCall(const MethodCall &call) {
    if (call.method == QLatin1String("onIconActivated")) {
        _events.add(TrayEvent::iconActivated);
    } else if (call.method == QLatin1String("onMenuRequested")) {
        _events.add(TrayEvent::menuRequested);
    } else if (call.method == QLatin1String("onMenuItemSelected")) {
        const ChannelMap *map = call.arguments.asMap();
        const std::optional<qint64> id = map ? map->value(QStringLiteral("id")).asInt() : std::nullopt;
        if (!id)
            return;
        // An id with no entry, such as one arriving after hide() cleared the map, is dropped
        // without an event.
        const auto it = _callbacks.find(*id);
        if (it == _callbacks.end())
            return;
        // Copied: the callback may replace the menu.
        const TrayMenuItem item = it->second;
        if (item.kind != TrayMenuItem::Kind::action && item.kind != TrayMenuItem::Kind::checkbox)
            return;
        // The callback runs before the event is added, so listeners hear of the selection after
        // its effect. An item without a callback still produces the event.
        if (item.onTap)
            item.onTap();
        _events.add(TrayEvent::menuItemSelected);
    }
}
