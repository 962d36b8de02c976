// l10ngen: turns the message catalogue data (app/src/l10n/data) into C++ at build time.
//
//   l10ngen <data-dir> <out-dir>
//
// Reads schema.json (argument messages with their parameters, plain keys that code uses) and one
// file per language (en.json, ja.json, ru.json, zh_CN.json: key -> text, template or plural forms,
// every key in the same order), checks them, and writes
//   <out-dir>/l10n/app_localizations.h          the AppLocalizations class
//   <out-dir>/l10n/app_localizations_members.cpp its members
//   <out-dir>/l10n/message_tables.cpp           the tables as constant data
// Files whose content did not change are left untouched.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const std::vector<std::string> kLanguages = {"en", "ja", "ru", "zh_CN"};
const std::vector<std::string> kPluralForms = {"zero", "one", "two", "few", "many", "other"};

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw Failure{where + ": " + what};
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path.string(), "cannot be read");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Parses a JSON object and rejects a top-level key that appears twice.
Json parseObject(const fs::path &path) {
    const std::string text = readFile(path);
    std::set<std::string> seen;
    std::string duplicate;
    Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json &parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        return true;
    };
    Json json;
    try {
        json = Json::parse(text, callback);
    } catch (const std::exception &e) {
        fail(path.string(), e.what());
    }
    if (!duplicate.empty())
        fail(path.string(), "key \"" + duplicate + "\" appears twice");
    if (!json.is_object())
        fail(path.string(), "is not a JSON object");
    return json;
}

bool isKey(const std::string &key) {
    static const std::regex pattern("[a-z][A-Za-z0-9]*");
    return std::regex_match(key, pattern);
}

std::string memberName(const std::string &key) {
    static const std::set<std::string> reserved = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
        "catch", "char", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit",
        "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do",
        "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not",
        "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
        "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
        "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try",
        "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
        "wchar_t", "while", "xor", "xor_eq", "import", "module",
        // names QObject already uses
        "parent", "children", "event", "thread", "connect", "disconnect", "destroyed", "objectName",
        "property", "sender", "tr", "deleteLater", "metaObject", "locale", "load", "of", "maybeOf"};
    return reserved.count(key) ? key + "_" : key;
}

// A C string literal for UTF-8 text: quotes, backslashes and control characters escaped.
std::string literal(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\%03o", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

struct Param {
    std::string name;
    std::string type; // text, int, count
};

struct ArgumentKey {
    std::vector<Param> params;
    bool member = false;
};

struct Entry {
    enum Kind { text, argumentTemplate, plural } kind = text;
    std::map<std::string, std::string> forms; // "other" holds the text or template
};

// Every {n} in a template must name an argument.
void checkTemplate(const std::string &where, const std::string &text, size_t argumentCount) {
    static const std::regex placeholder("\\{([0-9]+)\\}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
        if (std::stoul((*it)[1].str()) >= argumentCount)
            fail(where, "placeholder " + (*it)[0].str() + " has no argument");
    }
}

Entry readEntry(const std::string &where, const Json &value, const ArgumentKey *argument) {
    Entry entry;
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text.empty())
            fail(where, "empty text");
        entry.kind = argument ? Entry::argumentTemplate : Entry::text;
        entry.forms["other"] = text;
        if (argument)
            checkTemplate(where, text, argument->params.size());
        return entry;
    }
    if (!value.is_object())
        fail(where, "must be a text or an object of plural forms");
    if (!argument)
        fail(where, "plural forms for a key without arguments");
    if (argument->params.empty() || argument->params[0].type != "count")
        fail(where, "plural forms need a count as first argument");
    for (const auto &[form, text] : value.items()) {
        if (std::find(kPluralForms.begin(), kPluralForms.end(), form) == kPluralForms.end())
            fail(where, "unknown plural form \"" + form + "\"");
        if (!text.is_string() || text.get<std::string>().empty())
            fail(where + "." + form, "must be a non-empty text");
        checkTemplate(where + "." + form, text.get<std::string>(), argument->params.size());
        entry.forms[form] = text.get<std::string>();
    }
    if (!entry.forms.count("other"))
        fail(where, "plural forms need an \"other\" form");
    entry.kind = Entry::plural;
    return entry;
}

void writeIfChanged(const fs::path &path, const std::string &content) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == content)
            return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        fail(path.string(), "cannot be written");
}

std::string cppType(const Param &p) {
    return p.type == "text" ? "const QString &" : "int ";
}

std::string signature(const std::string &key, const ArgumentKey &argument) {
    std::string out = memberName(key) + "(";
    for (size_t i = 0; i < argument.params.size(); ++i)
        out += (i ? ", " : "") + cppType(argument.params[i]) + argument.params[i].name;
    return out + ") const";
}

struct Catalogue {
    std::vector<std::string> keys;
    std::map<std::string, ArgumentKey> arguments;
    std::set<std::string> members; // plain keys code uses
    std::map<std::string, std::vector<Entry>> tables;
};

Catalogue readCatalogue(const fs::path &dataDir) {
    Catalogue c;
    const fs::path schemaPath = dataDir / "schema.json";
    const Json schema = parseObject(schemaPath);
    for (const auto &[key, entry] : schema.at("arguments").items()) {
        ArgumentKey argument;
        argument.member = entry.value("member", false);
        for (const auto &p : entry.at("params")) {
            Param param{p.at("name").get<std::string>(), p.at("type").get<std::string>()};
            if (param.type != "text" && param.type != "int" && param.type != "count")
                fail(schemaPath.string() + ": " + key, "unknown parameter type \"" + param.type + "\"");
            argument.params.push_back(param);
        }
        if (argument.params.empty())
            fail(schemaPath.string() + ": " + key, "an argument message needs parameters");
        c.arguments[key] = argument;
    }
    for (const auto &key : schema.at("members"))
        c.members.insert(key.get<std::string>());

    for (const auto &language : kLanguages) {
        const fs::path path = dataDir / (language + ".json");
        const Json json = parseObject(path);
        std::vector<std::string> keys;
        std::vector<Entry> entries;
        for (const auto &[key, value] : json.items()) {
            const std::string where = path.string() + ": " + key;
            if (!isKey(key))
                fail(where, "is not a lower camel case key");
            keys.push_back(key);
            const auto argument = c.arguments.find(key);
            entries.push_back(readEntry(where, value, argument == c.arguments.end() ? nullptr : &argument->second));
        }
        if (language == kLanguages.front()) {
            for (size_t i = 1; i < keys.size(); ++i) {
                if (!(keys[i - 1] < keys[i]))
                    fail(path.string(), "keys out of order at \"" + keys[i] + "\"");
            }
            c.keys = keys;
        } else if (keys != c.keys) {
            for (size_t i = 0; i < std::max(keys.size(), c.keys.size()); ++i) {
                const std::string have = i < keys.size() ? keys[i] : "(end)";
                const std::string want = i < c.keys.size() ? c.keys[i] : "(end)";
                if (have != want)
                    fail(path.string(), "key " + std::to_string(i) + " is \"" + have + "\", en.json has \"" + want + "\"");
            }
        }
        c.tables[language] = std::move(entries);
    }
    for (const auto &[key, argument] : c.arguments) {
        if (std::find(c.keys.begin(), c.keys.end(), key) == c.keys.end())
            fail(schemaPath.string(), "argument message \"" + key + "\" is not in the tables");
    }
    for (const auto &key : c.members) {
        if (std::find(c.keys.begin(), c.keys.end(), key) == c.keys.end() || c.arguments.count(key))
            fail(schemaPath.string(), "member \"" + key + "\" is not a plain key of the tables");
    }
    return c;
}

std::string header(const Catalogue &c) {
    std::ostringstream out;
    out << "// Generated by l10ngen from app/src/l10n/data. Do not edit.\n"
           "#pragma once\n\n"
           "#include \"l10n/locale.h\"\n\n"
           "#include <QObject>\n#include <QString>\n\n"
           "// Every text the user sees, by key, in the current message locale of the process (English,\n"
           "// Japanese, Russian or Simplified Chinese; English is the last resort of every member).\n"
           "// Holds no texts of its own: one instance serves C++ and QML, and languageChanged tells\n"
           "// QML bindings to read again after each load.\n"
           "class AppLocalizations : public QObject {\n"
           "    Q_OBJECT\n";
    for (const auto &key : c.keys) {
        if (c.members.count(key))
            out << "    Q_PROPERTY(QString " << key << " READ " << memberName(key) << " NOTIFY languageChanged FINAL)\n";
    }
    out << "    Q_PROPERTY(QString localeName READ localeName NOTIFY languageChanged FINAL)\n\n"
           "public:\n"
           "    // The one instance; created on first use.\n"
           "    static AppLocalizations &instance();\n"
           "    // Makes the locale the current message locale of the whole process and returns the current\n"
           "    // instance. Completes before it returns; a locale without a table gives English texts.\n"
           "    static AppLocalizations &load(const Locale &locale);\n"
           "    // The catalogue of a QML object's engine, or null when the object lives in no engine.\n"
           "    static AppLocalizations *maybeOf(const QObject *context);\n"
           "    // The same, failing for an object outside any engine (a programming error).\n"
           "    static AppLocalizations &of(const QObject *context);\n\n"
           "    // The current message locale name.\n"
           "    QString localeName() const;\n\n";
    for (const auto &key : c.keys) {
        if (c.members.count(key))
            out << "    QString " << memberName(key) << "() const;\n";
    }
    out << "\n";
    for (const auto &key : c.keys) {
        const auto argument = c.arguments.find(key);
        if (argument != c.arguments.end() && argument->second.member)
            out << "    Q_INVOKABLE QString " << signature(key, argument->second) << ";\n";
    }
    out << "\nQ_SIGNALS:\n"
           "    void languageChanged();\n\n"
           "private:\n"
           "    AppLocalizations();\n"
           "    void notifyLoaded();\n"
           "};\n\n"
           "// The catalogue for code outside the view tree. Reading it before the first load is a\n"
           "// programming error and fails.\n"
           "AppLocalizations &currentAppLocalizations();\n\n"
           "// Makes the catalogue the QML singleton AppLocalizations of module \"Ostrel.L10n\" 1.0.\n"
           "void registerAppLocalizationsForQml();\n";
    return out.str();
}

std::string members(const Catalogue &c) {
    std::ostringstream out;
    out << "// Generated by l10ngen from app/src/l10n/data. Do not edit.\n"
           "#include \"l10n/app_localizations.h\"\n\n"
           "#include \"l10n/message_catalogue.h\"\n\n";
    for (size_t i = 0; i < c.keys.size(); ++i) {
        const std::string &key = c.keys[i];
        if (c.members.count(key)) {
            out << "QString AppLocalizations::" << memberName(key) << "() const { return MessageCatalogue::lookup("
                << i << "); }\n";
        }
        const auto argument = c.arguments.find(key);
        if (argument != c.arguments.end() && argument->second.member) {
            out << "QString AppLocalizations::" << signature(key, argument->second) << " {\n"
                << "    return MessageCatalogue::lookup(" << i << ", {";
            for (size_t p = 0; p < argument->second.params.size(); ++p)
                out << (p ? ", " : "") << "QVariant(" << argument->second.params[p].name << ")";
            out << "});\n}\n";
        }
    }
    return out.str();
}

std::string tables(const Catalogue &c) {
    std::ostringstream out;
    out << "// Generated by l10ngen from app/src/l10n/data. Do not edit.\n"
           "#include \"l10n/message_data.h\"\n\n"
           "namespace l10n {\n\n"
           "const int kMessageKeyCount = "
        << c.keys.size() << ";\n\nconst char *const kMessageKeys[] = {\n";
    for (const auto &key : c.keys)
        out << "    " << literal(key) << ",\n";
    out << "};\n\nnamespace {\n";
    for (const auto &language : kLanguages) {
        out << "\nconst RawMessage k_" << language << "[] = {\n";
        for (const Entry &entry : c.tables.at(language)) {
            const char *kind = entry.kind == Entry::text ? "MessageKind::text"
                : entry.kind == Entry::argumentTemplate  ? "MessageKind::argumentTemplate"
                                                         : "MessageKind::plural";
            out << "    {" << kind << ", " << literal(entry.forms.at("other"));
            if (entry.kind == Entry::plural) {
                for (const char *form : {"zero", "one", "two", "few", "many"}) {
                    const auto it = entry.forms.find(form);
                    out << ", " << (it == entry.forms.end() ? "nullptr" : literal(it->second));
                }
            }
            out << "},\n";
        }
        out << "};\n";
    }
    out << "\n} // namespace\n\nconst int kRawCatalogueCount = " << kLanguages.size()
        << ";\n\nconst RawCatalogue kRawCatalogues[] = {\n";
    for (const auto &language : kLanguages)
        out << "    {" << literal(language) << ", k_" << language << "},\n";
    out << "};\n\nconst int kMemberKeyIndexes[] = {";
    int count = 0;
    for (size_t i = 0; i < c.keys.size(); ++i) {
        const auto argument = c.arguments.find(c.keys[i]);
        if (c.members.count(c.keys[i]) || (argument != c.arguments.end() && argument->second.member)) {
            out << (count % 16 ? " " : "\n    ") << i << ",";
            ++count;
        }
    }
    out << "\n};\n\nconst int kMemberKeyCount = " << count << ";\n\n} // namespace l10n\n";
    return out.str();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: l10ngen <data-dir> <out-dir>\n";
        return 2;
    }
    try {
        const Catalogue catalogue = readCatalogue(argv[1]);
        const fs::path out = fs::path(argv[2]) / "l10n";
        writeIfChanged(out / "app_localizations.h", header(catalogue));
        writeIfChanged(out / "app_localizations_members.cpp", members(catalogue));
        writeIfChanged(out / "message_tables.cpp", tables(catalogue));
    } catch (const Failure &f) {
        std::cerr << "l10ngen: " << f.text << "\n";
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "l10ngen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
