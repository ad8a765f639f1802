/*
 * Reads and writes the window's settings through a shared SettingsStore, catching every store
 * exception so a failing store never stops the window. Typed getters decode stored text, falling
 * back to a default or to nothing. Each setter emits changed with the key.
 */
#include "app/app_settings.h"

#include <cctype>
#include <exception>

#include "common/log.h"

namespace halvex {
namespace {
constexpr const char* kDefaultTheme = "dark";
}

AppSettings::AppSettings(SettingsStore& store, QObject* parent) : QObject(parent), store_(store) {}

std::optional<std::string> AppSettings::read(const char* key) const {
    try {
        return store_.get(key);
    } catch (const std::exception& e) {
        // The failure is only logged; returning nullopt makes the caller fall back as if the key
        // were absent.
        logLine(std::string("Failed to read setting ") + key + ": " + e.what());
        return std::nullopt;
    }
}

void AppSettings::write(const char* key, const std::string& value) {
    try {
        store_.set(key, value);
    } catch (const std::exception& e) {
        logLine(std::string("Failed to save setting ") + key + ": " + e.what());
    }
    // Emitted whether or not the store accepted the value.
    emit changed(QString::fromLatin1(key));
}

QString AppSettings::theme() const {
    const auto stored = read(kThemeKey);
    // A failed read is treated like an absent key, so both give "dark".
    return QString::fromStdString(stored ? *stored : kDefaultTheme);
}

void AppSettings::setTheme(const QString& theme) { write(kThemeKey, theme.toStdString()); }

// Example: "  320px" skips the spaces, reads 320 and ignores the rest; "-300" reads as -300 and is
// refused.
std::optional<int> AppSettings::parsePanelWidth(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    // At most 12 digits are read, so the value stays far inside long long; "1234567890123" reads
    // 123456789012 and then fails the range check.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 12; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    // 240 and 600 themselves are accepted.
    if (value < kMinPanelWidth || value > kMaxPanelWidth) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> AppSettings::panelWidth() const {
    const auto stored = read(kPanelWidthKey);
    return stored ? parsePanelWidth(*stored) : std::nullopt;
}

void AppSettings::setPanelWidth(int width) { write(kPanelWidthKey, std::to_string(width)); }

}  // namespace halvex
