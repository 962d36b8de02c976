#include "yaml_json.h"

#include <QFile>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr int maxDepth = 200;
constexpr qint64 maxNodes = 4'000'000;

struct Converter {
    qint64 nodes = 0;

    static QString where(const YAML::Node &node) {
        const YAML::Mark mark = node.Mark();
        if (mark.line < 0)
            return {};
        return QStringLiteral("line %1: ").arg(mark.line + 1);
    }

    Json scalar(const YAML::Node &node) {
        const std::string &raw = node.Scalar();
        const std::string &tag = node.Tag();
        if (tag == "!" || tag == "tag:yaml.org,2002:str")
            return Json(raw);
        if (tag != "?" && !tag.empty() && tag.rfind("tag:yaml.org,2002:", 0) != 0)
            return Json(raw); // local tags carry text
        const QString s = QString::fromStdString(raw);
        static const QRegularExpression nullRe(QStringLiteral("^(~|null|Null|NULL|)$"));
        static const QRegularExpression trueRe(QStringLiteral("^(true|True|TRUE)$"));
        static const QRegularExpression falseRe(QStringLiteral("^(false|False|FALSE)$"));
        static const QRegularExpression intRe(QStringLiteral("^[-+]?[0-9]+$"));
        static const QRegularExpression hexRe(QStringLiteral("^0x[0-9a-fA-F]+$"));
        static const QRegularExpression octRe(QStringLiteral("^0o[0-7]+$"));
        static const QRegularExpression floatRe(
            QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
        if (tag == "?" || tag.empty()) {
            if (nullRe.match(s).hasMatch())
                return Json(nullptr);
            if (trueRe.match(s).hasMatch())
                return Json(true);
            if (falseRe.match(s).hasMatch())
                return Json(false);
        }
        bool ok = false;
        if (intRe.match(s).hasMatch()) {
            const qint64 v = s.toLongLong(&ok, 10);
            if (ok)
                return Json(v);
            const quint64 u = s.toULongLong(&ok, 10);
            if (ok)
                return Json(u);
            return Json(s.toDouble());
        }
        if (hexRe.match(s).hasMatch()) {
            const quint64 u = s.mid(2).toULongLong(&ok, 16);
            if (ok)
                return u <= quint64(std::numeric_limits<qint64>::max()) ? Json(qint64(u)) : Json(u);
        }
        if (octRe.match(s).hasMatch()) {
            const quint64 u = s.mid(2).toULongLong(&ok, 8);
            if (ok)
                return u <= quint64(std::numeric_limits<qint64>::max()) ? Json(qint64(u)) : Json(u);
        }
        if (floatRe.match(s).hasMatch()) {
            const double d = s.toDouble(&ok);
            if (ok && std::isfinite(d))
                return Json(d);
        }
        return Json(raw);
    }

    static std::string keyText(const YAML::Node &key) {
        if (key.IsScalar())
            return key.Scalar();
        if (key.IsNull())
            return "null";
        YAML::Emitter out;
        out << YAML::Flow << key;
        return out.c_str();
    }

    void mergeInto(Json &target, const Json &source, const std::set<std::string> &explicitKeys) {
        if (!source.is_object())
            return;
        for (auto it = source.begin(); it != source.end(); ++it) {
            if (explicitKeys.count(it.key()) || target.contains(it.key()))
                continue;
            target[it.key()] = it.value();
        }
    }

    Json convert(const YAML::Node &node, int depth) {
        if (depth > maxDepth)
            throw ConfigError(where(node) + QStringLiteral("nesting is too deep"));
        if (++nodes > maxNodes)
            throw ConfigError(QStringLiteral("configuration is too large (alias expansion)"));
        switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            return Json(nullptr);
        case YAML::NodeType::Scalar:
            return scalar(node);
        case YAML::NodeType::Sequence: {
            Json out = Json::array();
            for (const YAML::Node &item : node)
                out.push_back(convert(item, depth + 1));
            return out;
        }
        case YAML::NodeType::Map: {
            Json out = Json::object();
            std::set<std::string> explicitKeys;
            for (const auto &entry : node) {
                const std::string key = keyText(entry.first);
                if (key == "<<" && entry.first.Tag() != "!")
                    continue;
                if (!explicitKeys.insert(key).second)
                    throw ConfigError(where(entry.first) +
                                      QStringLiteral("duplicate key '%1'").arg(QString::fromStdString(key)));
            }
            for (const auto &entry : node) {
                const std::string key = keyText(entry.first);
                if (key == "<<" && entry.first.Tag() != "!") {
                    const Json merged = convert(entry.second, depth + 1);
                    if (merged.is_array()) {
                        for (const Json &m : merged)
                            mergeInto(out, m, explicitKeys);
                    } else if (merged.is_object()) {
                        mergeInto(out, merged, explicitKeys);
                    } else {
                        throw ConfigError(where(entry.second) + QStringLiteral("'<<' needs a map to merge"));
                    }
                    continue;
                }
                out[key] = convert(entry.second, depth + 1);
            }
            return out;
        }
        }
        return Json(nullptr);
    }
};

} // namespace

Json YamlJson::parse(const QByteArray &text) {
    YAML::Node root;
    try {
        root = YAML::Load(text.toStdString());
    } catch (const YAML::Exception &e) {
        QString message = QString::fromStdString(e.msg);
        if (e.mark.line >= 0)
            message = QStringLiteral("line %1, column %2: %3").arg(e.mark.line + 1).arg(e.mark.column + 1).arg(message);
        throw ConfigError(QStringLiteral("invalid YAML: %1").arg(message));
    }
    Converter converter;
    return converter.convert(root, 0);
}

Json YamlJson::loadFile(const QString &path, qint64 maxBytes) {
    QFile file(path);
    if (!file.exists())
        throw ConfigError(QStringLiteral("file not found: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > maxBytes)
        throw ConfigError(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
    return parse(file.readAll());
}
