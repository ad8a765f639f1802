#include "io/settings_qt.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <cstdio>
#include <stdexcept>

namespace halvex {
namespace {

class QtSettingsStore final : public SettingsStore {
public:
    explicit QtSettingsStore(const std::string& path)
        : path_(path), settings_(QString::fromStdString(path), QSettings::IniFormat) {
        // A file QSettings cannot parse would be rewritten from what it could.
        backupPending_ = settings_.status() == QSettings::FormatError;
    }

    std::optional<std::string> get(const std::string& key) const override {
        const QString k = QString::fromStdString(key);
        if (!settings_.contains(k)) return std::nullopt;
        return settings_.value(k).toString().toStdString();
    }

    void set(const std::string& key, const std::string& value) override {
        if (backupPending_) {
            keepBackup();
            backupPending_ = false;
        }
        settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
        settings_.sync();
        if (settings_.status() != QSettings::NoError)
            throw std::runtime_error(settings_.status() == QSettings::AccessError ? "the settings file cannot be written"
                                                                                  : "the settings file is malformed");
    }

    void preserveUnreadable(const std::string&) override { backupPending_ = true; }

private:
    // Copies the file as it is to <file>.bak (replacing an older backup),
    // through a temporary file so a failed copy leaves the old backup whole.
    // Throws, so that the write does not happen, when the copy fails.
    void keepBackup() const {
        const QString file = QString::fromStdString(path_);
        if (!QFileInfo::exists(file)) return;
        const QString backup = file + QStringLiteral(".bak");
        const QString temporary = backup + QStringLiteral(".tmp");
        QFile::remove(temporary);
        if (!QFile::copy(file, temporary) || std::rename(temporary.toLocal8Bit().constData(), backup.toLocal8Bit().constData()) != 0) {
            QFile::remove(temporary);
            throw std::runtime_error("cannot keep a backup of the unreadable settings in " + backup.toStdString());
        }
    }

    std::string path_;
    mutable QSettings settings_;
    bool backupPending_ = false;
};

}  // namespace

std::unique_ptr<SettingsStore> openPersistentSettings(const std::string& path) {
    return std::make_unique<QtSettingsStore>(path);
}

}  // namespace halvex
