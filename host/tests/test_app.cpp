// Plays the App library for the host's tests: reports what the host hands over and what
// arrives on the window-management channel on stdout, one line each, and takes commands on stdin:
//   ping | visible | show | mount | quit | call <channel> <method> [<json argument>] | exit <code>
//   links take|refuse|hold (how links on "app_links" are answered; "take" at first)
#include "channel/app_entry.h"
#include "channel/channel_names.h"
#include "channel/method_channel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <unistd.h>

namespace {

// Flushes after each line because stdout is block-buffered when it is a pipe; without it a test
// waiting for a reply would not see it until the buffer filled.
void say(const QString &line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Converts recursively, so nested arrays and objects keep their shape. JSON null, and anything
// else not listed, ends as an empty ChannelValue.
ChannelValue fromJson(const nlohmann::json &json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
    // The parser stores 5 as unsigned and -5 as signed, so both kinds are needed to cover
    // integers.
    case nlohmann::json::value_t::number_unsigned:
        return json.get<qint64>();
    case nlohmann::json::value_t::number_float:
        return json.get<double>();
    case nlohmann::json::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        ChannelValue::List list;
        for (const auto &item : json)
            list.push_back(fromJson(item));
        return list;
    }
    case nlohmann::json::value_t::object: {
        ChannelMap map;
        for (const auto &[key, item] : json.items())
            map.insert(QString::fromStdString(key), fromJson(item));
        return map;
    }
    default:
        return {};
    }
}

// Lives on the event loop: channel handlers print what the host sends, while the stdin notifier
// feeds readCommands(), which passes whole lines to run(). It deletes itself when the application
// is about to quit.
class TestApp : public QObject {
public:
    // Both handlers are installed before "started" is printed, so a test that has read that line
    // can send events and links at once.
    explicit TestApp(const OstrelHostContext &context)
        : _window(context.window), _messenger(context.messenger),
          _stdin(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
        MethodChannel(*_messenger, ChannelNames::windowManager)
            .setMethodCallHandler([](const MethodCall &call, const MethodResult &) {
                say(QStringLiteral("event ")
                    + call.arguments.asMap()->value(WindowEvents::eventNameKey).asString().value_or(QString()));
            });
        MethodChannel(*_messenger, ChannelNames::appLinks)
            .setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
                // Printed before the answer is chosen, so a test sees the link arrive in all three
                // modes, including "hold".
                say(QStringLiteral("link ") + call.arguments.asMap()->value(AppLinks::linkKey).asString().value_or(QString()));
                if (_links == QLatin1String("take"))
                    result.success();
                else if (_links == QLatin1String("refuse"))
                    result.error(QStringLiteral("refused"), QStringLiteral("not now"));
                else
                    _held << result; // "hold": taken in, never answered, like a stuck application
            });
        connect(_stdin, &QSocketNotifier::activated, this, &TestApp::readCommands);
        say(QStringLiteral("started visible=%1").arg(visibleText()));
        // Like App: when the loop ends, the interface goes before the host's window does.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    }

    ~TestApp() override {
        // The root goes before the engine that created it. Both are QPointers, so an object
        // already destroyed, such as a root deleted with its parent content item, reads as null
        // and deleting it does nothing.
        delete _root.data();
        delete _engine.data();
    }

private:
    QString visibleText() const { return _window->isVisible() ? QStringLiteral("true") : QStringLiteral("false"); }

    // Does one read per activation, since a second read could block when nothing more is waiting.
    // Input left over triggers the notifier again.
    void readCommands() {
        char buffer[4096];
        const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would fire
            // endlessly. The application itself keeps running.
            _stdin->setEnabled(false);
            return;
        }
        _pending.append(buffer, count);
        qsizetype end;
        // One read may hold several commands or part of one: after "ping\nvis", ping runs and
        // "vis" stays in _pending for the next read. Decoding only whole lines also keeps a UTF-8
        // character split between reads intact.
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(_pending.left(end));
            _pending.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString &command = words.value(0);
        if (command == QLatin1String("ping")) {
            say(QStringLiteral("pong"));
        } else if (command == QLatin1String("visible")) {
            say(QStringLiteral("visible ") + visibleText());
        } else if (command == QLatin1String("show")) {
            _window->show();
            say(QStringLiteral("visible ") + visibleText());
        } else if (command == QLatin1String("call") && words.size() >= 3) {
            const QString channel = words[1], method = words[2];
            // The split also cut the JSON at its spaces, so the rest is joined again: {"a": 1}
            // arrives as two words and becomes one text. No words left means an empty argument.
            const QString json = words.mid(3).join(QLatin1Char(' '));
            const ChannelValue argument =
                json.isEmpty() ? ChannelValue() : fromJson(nlohmann::json::parse(json.toStdString()));
            // The names are captured by value because the reply may come after this function has
            // returned.
            MethodChannel(*_messenger, channel).invokeMethod(method, argument, [channel, method](const MethodResponse &r) {
                say(QStringLiteral("reply %1 %2 %3").arg(channel, method, r.toDebugString()));
            });
        } else if (command == QLatin1String("links") && words.size() == 2) {
            // Applies to links that arrive from now on; results already in _held stay there. A
            // word other than "take" or "refuse" acts as "hold".
            _links = words[1];
            say(QStringLiteral("links ") + _links);
        } else if (command == QLatin1String("mount")) {
            mountRoot();
        } else if (command == QLatin1String("quit")) {
            QCoreApplication::quit(); // a quit request like any other: the host must hold it
        } else if (command == QLatin1String("exit")) {
            // A missing or non-numeric code becomes 0.
            QCoreApplication::exit(words.value(1).toInt());
        } else {
            say(QStringLiteral("unknown command ") + line);
        }
    }

    // Puts a QML root item into the host's window the way App does: its own engine, the root
    // parented to the window's content item.
    void mountRoot() {
        auto *engine = new QQmlEngine(this);
        _engine = engine;
        QQmlComponent component(engine);
        component.setData("import QtQuick\nRectangle { implicitWidth: 300; implicitHeight: 200; anchors.fill: parent }",
                          QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.beginCreate(engine->rootContext()));
        if (!root) {
            say(QStringLiteral("mount failed ") + component.errorString().simplified());
            return;
        }
        // setParent() gives ownership to the content item, setParentItem() places the root in the
        // visual tree. Both happen before completeCreate(), so "anchors.fill: parent" finds its
        // parent when creation finishes.
        root->setParent(_window->contentItem());
        root->setParentItem(_window->contentItem());
        component.completeCreate();
        _root = root;
        // Prints both sizes so a test can tell whether the root filled the window or kept its
        // implicit 300x200.
        say(QStringLiteral("mounted root %1x%2 window %3x%4")
                .arg(root->width())
                .arg(root->height())
                .arg(_window->width())
                .arg(_window->height()));
    }

    QQuickWindow *_window;
    QPointer<QQmlEngine> _engine;
    QPointer<QQuickItem> _root;
    ChannelEndpoint *_messenger;
    QSocketNotifier *_stdin;
    QByteArray _pending;
    QString _links = QStringLiteral("take");
    QList<MethodResult> _held;
};

} // namespace

extern "C" Q_DECL_EXPORT int ostrelAppMain(const OstrelHostContext *context) {
    // Checked before the other fields are used, as their layout is known only for a matching
    // version.
    if (context->version != ostrelHostContextVersion)
        return 70;
    // A nonzero value returns before a TestApp exists, which simulates a failed start. Unset, zero
    // or non-numeric reads as 0 and starts normally.
    if (const int result = qEnvironmentVariableIntValue("OSTREL_TEST_APP_ENTRY_RESULT"))
        return result;
    new TestApp(*context); // lives until the event loop ends
    return 0;
}
