// The baseline of the client footprint bench: a bare Qt Quick Controls window (one
// ApplicationWindow with a few Material controls and a list), titled "Bare Window". Like the
// client, a close request from the window manager hides the window instead of quitting; SIGTERM
// ends it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

static const char *const windowQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
    width: 1000
    height: 700
    visible: true
    title: "Bare Window"
    onClosing: (close) => { close.accepted = false; hide() }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label { text: "Bare Window"; Layout.leftMargin: 16; Layout.fillWidth: true }
            ToolButton { text: "Menu" }
        }
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        RowLayout {
            Button { text: "Button"; highlighted: true }
            Switch { text: "Switch"; checked: true }
            CheckBox { text: "Check box" }
            TextField { placeholderText: "Text field" }
        }
        Slider { value: 0.4; Layout.fillWidth: true }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: 100
            delegate: ItemDelegate { width: ListView.view.width; text: "Item " + modelData }
            ScrollBar.vertical: ScrollBar {}
        }
    }
}
)";

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(windowQml);
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
