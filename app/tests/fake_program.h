#pragma once

// Small fake programs for the desktop command tests: shell scripts written into a test folder that
// append their argument lists to "<name>.calls" and then run the body the test gives them.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

class FakePrograms {
public:
    explicit FakePrograms(QString dir) : _dir(std::move(dir)) { QDir().mkpath(_dir); }

    // Writes the program and answers its absolute path. The body runs with the arguments intact.
    QString add(const QString &name, const QString &body = {}) {
        const QString path = _dir + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> \"$0.calls\"\n")
                               + body + QLatin1Char('\n');
        file.write(script.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Every call of the program so far, each as its argument list.
    QList<QStringList> calls(const QString &name) const {
        QFile file(_dir + QLatin1Char('/') + name + QStringLiteral(".calls"));
        QList<QStringList> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString &call : text.split(QChar(0x1e), Qt::SkipEmptyParts)) {
            QStringList arguments = call.split(QChar(0x1f));
            arguments.removeLast();
            result.append(arguments);
        }
        return result;
    }

    void clearCalls(const QString &name) const { QFile::remove(_dir + QLatin1Char('/') + name + QStringLiteral(".calls")); }

    const QString &dir() const { return _dir; }

private:
    QString _dir;
};
