#pragma once

// The localized texts of the proxies page and its sheets, read again by QML after every change
// of language.

#include <QObject>
#include <QQmlEngine>
#include <QString>

#define OSTREL_PROXIES_TEXTS(X)                                                                                        \
    X(proxies) X(more) X(settings) X(providers) X(scrollToSelected) X(delayTest) X(notSelectedTip) X(proxyGroup)      \
    X(style) X(sort) X(layout) X(size) X(iconStyle) X(tab) X(list) X(defaultText) X(delay) X(name) X(loose)           \
    X(standard) X(tight) X(expand) X(shrink) X(min) X(none) X(onlyIcon) X(update) X(upload) X(sync)                  \
    X(subscriptionInfo) X(confirm) X(rules) X(showLess) X(showMore)

class ProxiesTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define OSTREL_TEXT_PROPERTY(key) Q_PROPERTY(QString key READ key NOTIFY changed)
    OSTREL_PROXIES_TEXTS(OSTREL_TEXT_PROPERTY)
#undef OSTREL_TEXT_PROPERTY
    // A delay test that got no answer.
    Q_PROPERTY(QString timeout READ timeout CONSTANT)
    // "No Proxies yet".
    Q_PROPERTY(QString nullProxies READ nullProxies NOTIFY changed)

public:
    explicit ProxiesTexts(QObject *parent = nullptr);

#define OSTREL_TEXT_GETTER(key) QString key() const;
    OSTREL_PROXIES_TEXTS(OSTREL_TEXT_GETTER)
#undef OSTREL_TEXT_GETTER
    QString nullProxies() const;
    static QString timeout() { return QStringLiteral("Timeout"); }
    Q_INVOKABLE QString proxiesCount(int count) const;
    Q_INVOKABLE QString rulesCount(int count) const;

Q_SIGNALS:
    void changed();
};
