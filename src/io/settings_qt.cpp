#include "io/settings_qt.h"

#include <QSettings>
#include <QString>
#include <cstdlib>

namespace halvex {
namespace {

class QtSettingsStore final : public SettingsStore {
public:
    explicit QtSettingsStore(const std::string& path) : settings_(QString::fromStdString(path), QSettings::IniFormat) {}

    std::optional<std::string> get(const std::string& key) const override {
        const QString k = QString::fromStdString(key);
        if (!settings_.contains(k)) return std::nullopt;
        return settings_.value(k).toString().toStdString();
    }

    void set(const std::string& key, const std::string& value) override {
        settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
        settings_.sync();
        if (settings_.status() != QSettings::NoError)
            throw std::runtime_error(settings_.status() == QSettings::AccessError ? "the settings file cannot be written"
                                                                                  : "the settings file is malformed");
    }

private:
    mutable QSettings settings_;
};

}  // namespace

std::string defaultSettingsPath() {
    if (const char* d = std::getenv("HALVEX_CONFIG_DIR"); d && *d) return std::string(d) + "/settings.ini";
    if (const char* d = std::getenv("XDG_CONFIG_HOME"); d && *d) return std::string(d) + "/halvex/settings.ini";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/halvex/settings.ini";
    return "halvex-settings.ini";
}

std::unique_ptr<SettingsStore> openPersistentSettings(const std::string& path) {
    return std::make_unique<QtSettingsStore>(path);
}

}  // namespace halvex
