/*
 * Turns program arguments into desktop-entry text and back, and moves such text to and from disk.
 * Two layers of escaping are involved: quoting for the Exec syntax and, around it, the escapes of
 * string values. A writer therefore quotes each argument first and escapes the joined value
 * afterwards; reading runs the other way, from readFile through readGroup, which already unescapes
 * values, to splitExec. The functions share no state, and the two that touch the disk give a
 * failure reason through an optional error pointer.
 */
#include "desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DesktopEntry {

// Gives the form that splitExec turns back into the same text: a"b% becomes "a\"b%%". An empty
// argument becomes a bare pair of quotes, which splitExec still counts as an argument.
QString quoteExecArgument(const QString &argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            out += QLatin1Char('\\');
            out += c;
            break;
        case '%':
            out += QStringLiteral("%%");
            break;
        default:
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

// Walks the value once with two flags: inArgument tells an empty quoted argument from no argument
// at all, and fieldCodeOnly marks one to leave out. An empty or blank value gives an empty list,
// not an absent one.
std::optional<QStringList> splitExec(const QString &exec) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool fieldCodeOnly = false; // the argument so far is one field code, to be dropped
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument && !fieldCodeOnly)
                arguments << current;
            current.clear();
            inArgument = fieldCodeOnly = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inArgument = true;
            fieldCodeOnly = false;
            // Starts past the opening quote and stops on the closing one, which the outer loop
            // then steps over. The argument goes on after it, so a"b c"d gives the single argument
            // ab cd.
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt; // the quote never closes
                const QChar q = exec[i];
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\')) {
                    // Accepts just the four characters that quoteExecArgument puts a backslash
                    // before. The length test has to come first, since the value may end at the
                    // backslash.
                    if (i + 1 >= exec.size() || !QStringLiteral("\"`$\\").contains(exec[i + 1]))
                        return std::nullopt;
                    current += exec[++i];
                } else if (q == QLatin1Char('%')) {
                    if (i + 1 >= exec.size() || exec[i + 1] != QLatin1Char('%'))
                        return std::nullopt;
                    current += exec[++i];
                } else {
                    current += q;
                }
            }
            continue;
        }
        // A % as the last character fails this test and is kept as plain text below. Within a
        // longer argument a field code vanishes and its surroundings stay: --url=%u gives --url=,
        // while %u alone gives no argument.
        if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == QLatin1Char('%')) {
                current += code;
                fieldCodeOnly = false;
            } else if (!inArgument) {
                fieldCodeOnly = true;
            }
            inArgument = true;
            continue;
        }
        current += c;
        inArgument = true;
        fieldCodeOnly = false;
    }
    if (inArgument && !fieldCodeOnly)
        arguments << current;
    return arguments;
}

QString escapeValue(const QString &value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case ' ':
            // Only a space in first position needs the escape, because readGroup skips blanks
            // after the equals sign.
            out += i == 0 ? QStringLiteral("\\s") : QStringLiteral(" ");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Takes each escape as a pair from left to right, so an escaped backslash followed by n gives a
// backslash and an n, not a line break. A lone backslash at the end is kept.
QString unescapeValue(const QString &value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        switch (value[++i].unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default: // not an escape of the format: kept as written
            out += c;
            out += value[i];
        }
    }
    return out;
}

QString xdgDirectory(const char *variable, const QString &fallbackBelowHome) {
    const QString configured = qEnvironmentVariable(variable);
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + fallbackBelowHome;
}

std::optional<QHash<QString, QString>> readGroup(const QString &text, const QString &group) {
    std::optional<QHash<QString, QString>> keys;
    bool inGroup = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            inGroup = trimmed == QLatin1Char('[') + group + QLatin1Char(']');
            // A group that appears twice fills the same map, and one without keys gives an empty
            // map rather than an absent one.
            if (inGroup && !keys)
                keys.emplace();
            continue;
        }
        // Cuts the untrimmed line, so blanks at the end of a value are kept.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (key.contains(QLatin1Char('[')) || keys->contains(key))
            continue; // localised variants, and repeats of a key, do not replace the first value
        qsizetype start = equals + 1;
        // Blanks are skipped before unescaping, so a leading space written as \s survives.
        while (start < line.size() && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
            ++start;
        keys->insert(key, unescapeValue(line.mid(start)));
    }
    return keys;
}

std::optional<QByteArray> readFile(const QString &path, QString *error) {
    const auto refuse = [error](QString reason) -> std::optional<QByteArray> {
        if (error)
            *error = std::move(reason);
        return std::nullopt;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(errno == ENOENT || errno == ENOTDIR ? QString() : QString::fromLocal8Bit(std::strerror(errno)));
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks concern the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than %1 KiB").arg(fileSizeLimit / 1024);
    if (info.st_size > fileSizeLimit)
        return refuse(tooLarge);
    // One byte more than the limit allows, so that a file grown past it shows.
    QByteArray bytes(fileSizeLimit + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    // One read may return fewer bytes than asked for, so it is repeated until end of file or a
    // full buffer.
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (count == 0)
            break;
        filled += count;
    }
    // A full buffer holds 65537 bytes, one over the limit, although fstat reported a size within
    // it.
    if (filled > fileSizeLimit)
        return refuse(tooLarge);
    bytes.truncate(filled);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error) {
    // QSaveFile buffers small writes and renames on commit even when pushing the buffer out
    // failed: the flush and the sync are checked here first. An unfinished QSaveFile removes its
    // temporary file.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    QString reason = file.errorString();
    // A file system that cannot sync (EINVAL, ENOTSUP) is no failure of this write.
    if (written && ::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        written = false;
        reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (written && !file.commit()) {
        written = false;
        reason = file.errorString();
    }
    // The rename itself is made durable too, where the folder can be synced.
    if (written) {
        // The new content is already in place here, so a failure to open or sync the folder does
        // not change the result.
        const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (!written && error)
        *error = reason;
    return written;
}

} // namespace DesktopEntry
