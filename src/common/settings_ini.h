// Where the settings file lives, and a reader of the INI text QSettings
// writes there that needs no Qt (the library reads the user's palettes with
// it; the window and the command line read and write through QSettings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// $HALVEX_CONFIG_DIR/settings.ini, else $XDG_CONFIG_HOME/halvex/settings.ini,
// else ~/.config/halvex/settings.ini.
std::string defaultSettingsPath();

// The text stored under a key of the [General] section (where QSettings keeps
// keys without a group) of QSettings INI text, unescaped as QSettings reads
// it: surrounding quotes removed, backslash escapes (\" \\ \n \t ... \xHHHH
// and octal) decoded, UTF-8 kept; the last line for a key wins. Nothing when
// the key is absent, or when its value is a list (commas outside quotes),
// which is not text.
std::optional<std::string> readIniText(std::string_view ini, std::string_view key);

}  // namespace halvex
