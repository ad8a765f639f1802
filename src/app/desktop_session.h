// The window with every module of the desktop program, created in their fixed
// order (palette catalog, canvas, presets, export, effects defaults, control
// panel, controller, studio) over one settings store. The program runs one; tests build
// their own over a temporary store.
#pragma once

#include <memory>

#include "common/settings_store.h"

namespace halvex {

class AppSettings;
class HalvexApp;
class HalvexCanvas;
class HalvexExport;
class HalvexPalettes;
class HalvexPresets;
class HalvexStudio;
class HalvexUI;
class MainWindow;
class QtSaveDialog;

class DesktopSession {
public:
    // Creates the modules; init() of the controller runs when `initNow` is set.
    explicit DesktopSession(std::unique_ptr<SettingsStore> store, bool initNow = true);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    MainWindow& window() { return *window_; }
    HalvexCanvas& canvas() { return *canvas_; }
    HalvexUI& ui() { return *ui_; }
    HalvexApp& app() { return *app_; }
    HalvexPalettes& palettes() { return *palettes_; }
    HalvexPresets& presets() { return *presets_; }
    HalvexExport& exporter() { return *export_; }
    AppSettings& settings() { return *settings_; }
    HalvexStudio& studio() { return *studio_; }

private:
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<HalvexPalettes> palettes_;
    std::unique_ptr<HalvexCanvas> canvas_;
    std::unique_ptr<HalvexPresets> presets_;
    std::unique_ptr<QtSaveDialog> saveDialog_;
    std::unique_ptr<HalvexExport> export_;
    std::unique_ptr<HalvexUI> ui_;
    std::unique_ptr<HalvexApp> app_;
    std::unique_ptr<HalvexStudio> studio_;
};

// The desktop id: the desktop entry's name, the Wayland app id and the X11
// window class.
inline constexpr const char* kDesktopId = "com.halvex.tool";

// Application name (the desktop id), organisation, version (the project's),
// display name "Halvex" and desktop file name.
void setApplicationIdentity();

}  // namespace halvex
