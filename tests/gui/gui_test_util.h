// Helpers for the window tests: test-class registration for the shared
// runner, a session over a temporary settings file, and widgets by id.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_session.h"
#include "app/main_window.h"
#include "engine/image.h"
#include "io/settings_qt.h"

namespace halvex::guitest {

using Factory = std::function<std::unique_ptr<QObject>()>;
inline std::vector<Factory>& registry() {
    static std::vector<Factory> factories;
    return factories;
}

#define HALVEX_GUI_TEST(Class)                                                                   \
    static const bool kRegistered_##Class = (::halvex::guitest::registry().push_back(          \
                                                 [] { return std::make_unique<Class>(); }),      \
                                             true)

// A temporary directory holding the settings file and test pictures.
class Sandbox {
public:
    Sandbox() { QVERIFY2(dir_.isValid(), "temporary directory"); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    std::string settingsPath() const { return path(QStringLiteral("settings.ini")).toStdString(); }
    std::unique_ptr<SettingsStore> store() const { return openPersistentSettings(settingsPath()); }

    // Writes a w × h PNG of a diagonal grey ramp; returns its path.
    QString writePicture(const QString& name, int w, int h) const {
        QImage img(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba((x * 7 + y * 3) % 256, (x * 5) % 256, (y * 11) % 256, 255));
        const QString p = path(name);
        img.save(p, "PNG");
        return p;
    }

    QString writeText(const QString& name, const QByteArray& text) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path(name);
    }

private:
    QTemporaryDir dir_;
};

// A window with all its modules over the sandbox's settings file.
inline std::unique_ptr<DesktopSession> openSession(const Sandbox& sandbox, bool initNow = true) {
    auto session = std::make_unique<DesktopSession>(sandbox.store(), initNow);
    session->window().show();
    return session;
}

template <class T>
T* byId(QWidget& root, const char* id) {
    T* w = root.findChild<T*>(QLatin1String(id));
    if (!w) qWarning("no widget with id %s", id);
    return w;
}

inline Image solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Image img(w, h);
    for (size_t i = 0; i < img.data.size(); i += 4) {
        img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b, img.data[i + 3] = 255;
    }
    return img;
}

}  // namespace halvex::guitest
