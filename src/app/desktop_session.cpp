#include "app/desktop_session.h"

#include <QApplication>
#include <QIcon>

#include "app/app_settings.h"
#include "app/export/qt_save_dialog.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/main_window.h"
#include "app/palette_tools.h"
#include "effects/effects.h"
#include "export/halvex_export.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "studio/halvex_studio.h"

namespace halvex {

void setApplicationIdentity() {
    // "com.halvex.tool" names the window to the desktop everywhere: it is the
    // desktop entry's file name (the Wayland app id), and as the application
    // name it is the class half of the X11 WM_CLASS, which the entry's
    // StartupWMClass gives, so taskbars match the window to its entry and icon.
    QCoreApplication::setOrganizationName(QStringLiteral("halvex"));
    QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopId));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Halvex"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/halvex/com.halvex.tool.svg")));
}

DesktopSession::DesktopSession(std::unique_ptr<SettingsStore> store, bool initNow) : store_(std::move(store)) {
    settings_ = std::make_unique<AppSettings>(*store_);
    window_ = std::make_unique<MainWindow>();
    palettes_ = std::make_unique<HalvexPalettes>(*store_);
    canvas_ = std::make_unique<HalvexCanvas>(window_->view(), window_->canvasContainer());
    presets_ = std::make_unique<HalvexPresets>(*store_);
    saveDialog_ = std::make_unique<QtSaveDialog>(window_.get());
    export_ = std::make_unique<HalvexExport>(saveDialog_.get());
    ui_ = std::make_unique<HalvexUI>(*window_, *canvas_, *palettes_, *presets_, *settings_, HalvexEffects::getDefaults());
    app_ = std::make_unique<HalvexApp>(*window_, *canvas_, *ui_, *settings_);
    new PaletteToolsController(*window_, *canvas_, *ui_, *palettes_);  // a child of the window
    app_->attachExport(*export_);
    studio_ = std::make_unique<HalvexStudio>(*window_, *canvas_, *ui_, *palettes_, *presets_);
    studio_->init();
    studio_->attach(*app_, saveDialog_.get());
    if (initNow) app_->init();
}

DesktopSession::~DesktopSession() {
    // The worker goes first so that no reply is posted to a dying canvas.
    canvas_->destroy();
}

}  // namespace halvex
