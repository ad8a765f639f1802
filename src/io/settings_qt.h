// The persistent settings store, shared by the window and the command line.
#pragma once

#include <memory>
#include <string>

#include "common/settings_ini.h"  // defaultSettingsPath
#include "common/settings_store.h"

namespace halvex {

// A store backed by an INI file through QSettings; every set() is synced to
// disk and a failed sync throws.
std::unique_ptr<SettingsStore> openPersistentSettings(const std::string& path = defaultSettingsPath());

}  // namespace halvex
