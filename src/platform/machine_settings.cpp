#include "platform/machine_settings.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "foundation/sjis.h"

namespace platform {

QString MachineSettingsPath() {
    const QByteArray env = qgetenv("TARVIX_CONF");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QString::fromLatin1(kDefaultConfPath);
}

MachineSettings::MachineSettings() : path_(MachineSettingsPath()) {}
MachineSettings::MachineSettings(QString path) : path_(std::move(path)) {}

namespace {

// The stored key that matches `name` ignoring letter case, preferring the exact spelling.
QString FindKey(const QSettings& s, const QString& name) {
    if (s.contains(name)) return name;
    const QStringList keys = s.allKeys();
    for (const QString& k : keys) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return k;
    }
    return {};
}

QString ToQString(std::string_view cp932, bool* ok) {
    std::string utf8;
    *ok = sjis::TryToUtf8(cp932, utf8);
    return QString::fromStdString(utf8);
}

}  // namespace

std::optional<std::string> MachineSettings::Value(std::string_view name) const {
    if (!QFileInfo(path_).isReadable()) return std::nullopt;
    QSettings s(path_, QSettings::IniFormat);
    bool ok = false;
    const QString key = FindKey(s, ToQString(name, &ok));
    if (!ok || key.isEmpty()) return std::nullopt;
    const QVariant v = s.value(key);
    // An unquoted value with commas comes back as a list; put the commas back.
    const QString text =
        v.userType() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString();
    std::string out;
    if (!sjis::TryFromUtf8(text.toStdString(), out)) return std::nullopt;
    return out;
}

bool MachineSettings::SetValue(std::string_view name, std::string_view cp932Value) {
    bool ok1 = false, ok2 = false;
    const QString qname = ToQString(name, &ok1);
    const QString qvalue = ToQString(cp932Value, &ok2);
    if (!ok1 || !ok2 || qname.isEmpty()) return false;
    const bool existed = QFile::exists(path_);
    {
        QSettings s(path_, QSettings::IniFormat);
        const QString key = FindKey(s, qname);
        s.setValue(key.isEmpty() ? qname : key, qvalue);
        s.sync();
        if (s.status() != QSettings::NoError) return false;
    }
    if (!existed) ::chmod(QFile::encodeName(path_).constData(), 0600);
    return true;
}

bool MachineSettings::Remove(std::string_view name) {
    bool ok = false;
    const QString qname = ToQString(name, &ok);
    if (!ok) return false;
    QSettings s(path_, QSettings::IniFormat);
    const QString key = FindKey(s, qname);
    if (key.isEmpty()) return true;
    s.remove(key);
    s.sync();
    return s.status() == QSettings::NoError;
}

std::vector<std::string> MachineSettings::Keys() const {
    std::vector<std::string> keys;
    if (!QFileInfo(path_).isReadable()) return keys;
    QSettings s(path_, QSettings::IniFormat);
    for (const QString& k : s.allKeys()) keys.push_back(k.toStdString());
    return keys;
}

std::vector<std::string> MachineSettings::UnknownKeys() const {
    std::vector<std::string> unknown;
    for (const std::string& key : Keys()) {
        bool known = false;
        for (std::string_view name : kKnownSettings)
            known = known || QString::fromStdString(key).compare(
                                 QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
                                 Qt::CaseInsensitive) == 0;
        if (!known) unknown.push_back(key);
    }
    return unknown;
}

std::vector<std::string> MachineSettings::CutValues() const {
    std::vector<std::string> cut;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return cut;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.startsWith('['))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) continue;
        bool quoted = false;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                cut.push_back(line.left(equals).trimmed().toStdString());
                break;
            }
        }
    }
    return cut;
}

ServiceSettings ReadServiceSettings(const MachineSettings& settings) {
    ServiceSettings out;
    auto root = settings.Value("RootDir");
    if (!root) throw std::runtime_error(kRootDirMissing);
    out.root_dir = *root;
    auto port = settings.Value("Port");
    out.port = port ? *port : kDefaultPort;
    return out;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace platform
