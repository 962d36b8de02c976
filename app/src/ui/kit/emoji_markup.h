#pragma once

// Text with its emoji set in the bundled emoji font, so flags and pictographs look the same on
// every system. The text is cut into runs of plain text and emoji sequences (flags, keycaps,
// pictographs with their modifiers and joined sequences); markup() gives the runs as escaped
// styled text, every emoji run in the emoji font family.

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

struct EmojiRun {
    QString text;
    bool emoji = false;
    bool operator==(const EmojiRun &) const = default;
};

QList<EmojiRun> splitEmoji(const QString &text);

class EmojiMarkup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit EmojiMarkup(QObject *parent = nullptr) : QObject(parent) {}
    // Styled text of the runs: plain runs escaped, emoji runs in <font face="family">.
    Q_INVOKABLE static QString markup(const QString &text, const QString &family);
};
