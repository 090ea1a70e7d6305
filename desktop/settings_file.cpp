#include "desktop/settings_file.h"
#include "desktop/setting_keys.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include "base/paths.h"
#include "desktop/settings_json.h"

namespace {

QByteArray read_whole(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The parser accepts UTF-8 only; anything else is taken as one character per byte.
QByteArray as_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (!decoder.hasError()) return bytes;
    return QString::fromLatin1(bytes).toUtf8();
}

}  // namespace

nlohmann::ordered_json default_settings() {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const SettingEntry& entry : SETTINGS) settings[entry.key] = entry.fallback;
    return settings;
}

bool setting_on(const nlohmann::ordered_json& settings, Setting setting) {
    const SettingEntry& entry = entry_of(setting);
    const auto it = settings.find(entry.key);
    return it == settings.end() ? entry.fallback : setting_truth(*it);
}

nlohmann::ordered_json load_settings(const std::string& path) {
    nlohmann::ordered_json settings = default_settings();
    if (!QFileInfo::exists(QString::fromStdString(path))) return settings;
    const QByteArray text = as_utf8(read_whole(path));
    const auto parsed = parse_settings_json(text.toStdString());
    if (!parsed || !parsed->is_object()) return settings;
    for (const auto& [key, value] : parsed->items()) settings[key] = value;
    return settings;
}

nlohmann::ordered_json load_settings() {
    return load_settings(settings_file());
}

std::string dump_settings(const nlohmann::ordered_json& settings, bool crlf) {
    // Strings are written ASCII only, with every control character escaped, so each raw line feed
    // in the text is a line break between members and can be widened to CR LF as it stands.
    const std::string text = settings_json_text(settings);
    if (!crlf) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::optional<std::string> write_settings(const nlohmann::ordered_json& settings,
                                          const std::string& path) {
    const std::string text = dump_settings(settings, IS_WINDOWS);
    QSaveFile file(QString::fromStdString(path));
    const auto failure = [&file] { return file.errorString().toStdString(); };
    // Unbuffered, so a short write shows at once; a failure in a buffered flush at commit time
    // would go unnoticed and the broken file would still replace the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failure();
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const std::string why = failure();
        file.cancelWriting();
        return why;
    }
    if (!file.commit()) return failure();
    return std::nullopt;
}

bool save_settings(const nlohmann::ordered_json& settings, const std::string& path) {
    return !write_settings(settings, path);
}

std::optional<std::string> save_settings(const nlohmann::ordered_json& settings) {
    // The directory made at start may have gone since; a failure to make it shows in the write.
    QDir().mkpath(QString::fromStdString(settings_dir()));
    return write_settings(settings, settings_file());
}

bool setting_truth(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return false;
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::binary:
            return !value.get_binary().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
            return !value.empty();
        case nlohmann::ordered_json::value_t::discarded:
            return false;
    }
    return false;
}
