// The window's settings access: one table of keys with their defaults, typed
// getters and setters over the persistent store, and one change signal.
// Failures of the store are written to the diagnostic log, never shown.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "common/settings_store.h"

namespace halvex {

class AppSettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kThemeKey = "halvex-theme";
    static constexpr const char* kPanelWidthKey = "halvex-panel-width";
    static constexpr int kMinPanelWidth = 240;
    static constexpr int kMaxPanelWidth = 600;

    // The store must outlive this object.
    explicit AppSettings(SettingsStore& store, QObject* parent = nullptr);

    SettingsStore& store() { return store_; }

    // "dark" when the key is absent (any stored text is returned as it is).
    QString theme() const;
    void setTheme(const QString& theme);

    // The stored width when its leading digits read as an integer in 240..600.
    std::optional<int> panelWidth() const;
    void setPanelWidth(int width);

    // Parses stored panel-width text: leading digits as an integer in 240..600.
    static std::optional<int> parsePanelWidth(const std::string& text);

signals:
    void changed(const QString& key);

private:
    std::optional<std::string> read(const char* key) const;
    void write(const char* key, const std::string& value);

    SettingsStore& store_;
};

}  // namespace halvex
