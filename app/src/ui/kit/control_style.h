#pragma once

// What a control of the application's Qt Quick Controls style (Ostrel) cannot say through its own
// properties, attached to that one control (not inherited):
//
//   Button { text: "Add"; ControlStyle.variant: ControlStyle.Tonal }
//   TextField { ControlStyle.label: "URL"; ControlStyle.error: !valid }
//   CheckBox { ControlStyle.round: true }
//
// variant: how a Button, RoundButton or ToolButton is filled. Auto takes the control's own flags:
// a flat button is a text button, a highlighted one is filled, any other one is tonal; a
// RoundButton or ToolButton without a variant is a standard icon button (no container).
// label: the floating label of a TextField, shown in the field while it is empty and unfocused
// and in the gap of the outlined border otherwise; placeholderText is then the hint shown under it.
// error: the field, check box or button in the error colour (a filled button on the error colour,
// a tonal one on the error container). round: a circular check box.

#include <QObject>
#include <QQmlEngine>

class ControlStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached to controls")
    QML_ATTACHED(ControlStyle)
    Q_PROPERTY(Variant variant READ variant WRITE setVariant NOTIFY variantChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(bool error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool round READ round WRITE setRound NOTIFY roundChanged)

public:
    enum Variant { Auto, Filled, Tonal, Outlined, Text, Elevated };
    Q_ENUM(Variant)

    explicit ControlStyle(QObject *parent = nullptr) : QObject(parent) {}
    static ControlStyle *qmlAttachedProperties(QObject *object) { return new ControlStyle(object); }

    Variant variant() const { return _variant; }
    void setVariant(Variant v);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    bool error() const { return _error; }
    void setError(bool error);
    bool round() const { return _round; }
    void setRound(bool round);

Q_SIGNALS:
    void variantChanged();
    void labelChanged();
    void errorChanged();
    void roundChanged();

private:
    Variant _variant = Auto;
    QString _label;
    bool _error = false;
    bool _round = false;
};

// Makes every QML engine created afterwards use the application's style, Ostrel, whose controls
// are drawn from Theme; the controls it does not define come from Material. Call before the first
// engine loads QtQuick.Controls.
void useApplicationStyle();
