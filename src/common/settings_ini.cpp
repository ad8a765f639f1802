#include "common/settings_ini.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace halvex {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// QSettings writes characters it escapes as UTF-16 code units (\xHHHH);
// a pair of surrogates is one character.
class Utf16Units {
public:
    explicit Utf16Units(std::string& out) : out_(out) {}
    void add(uint32_t unit) {
        if (high_ && unit >= 0xDC00 && unit <= 0xDFFF) {
            appendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
            high_ = 0;
            return;
        }
        flush();
        if (unit >= 0xD800 && unit <= 0xDBFF)
            high_ = unit;
        else
            appendUtf8(out_, unit > 0x10FFFF ? 0xFFFD : unit);
    }
    void flush() {
        if (high_) appendUtf8(out_, 0xFFFD);
        high_ = 0;
    }

private:
    std::string& out_;
    uint32_t high_ = 0;
};

// A key as QSettings escapes it: %XX and %UXXXX for other characters, '\' for '/'.
std::string unescapedKey(std::string_view key) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '\\') {
            out += '/';
        } else if (c == '%' && i + 1 < key.size()) {
            const bool wide = key[i + 1] == 'U';
            const size_t digits = wide ? 4 : 2, start = i + (wide ? 2 : 1);
            uint32_t value = 0;
            bool ok = start + digits <= key.size();
            for (size_t k = 0; ok && k < digits; ++k) {
                const int d = hexValue(key[start + k]);
                ok = d >= 0;
                value = value * 16 + uint32_t(d < 0 ? 0 : d);
            }
            if (!ok) {
                out += c;
                continue;
            }
            appendUtf8(out, value);
            i = start + digits - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// A value as QSettings escapes a string: quoted segments, backslash escapes;
// a comma outside quotes separates the items of a list, a ';' outside quotes
// starts a comment. Spaces at the start and after a closing quote are
// skipped, and so are trailing ones when nothing was quoted. Nothing for a
// list.
std::optional<std::string> unescapedValue(std::string_view value) {
    std::string out;
    Utf16Units units(out);
    bool quoted = false, wasQuoted = false;
    size_t chopLimit = 0;  // trailing spaces are chopped back to here at most
    auto skipSpaces = [&](size_t& i) {
        while (i + 1 < value.size() && isSpace(value[i + 1])) ++i;
        chopLimit = out.size();
    };
    size_t start = 0;
    while (start < value.size() && isSpace(value[start])) ++start;
    for (size_t i = start; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            units.flush();
            quoted = !quoted;
            wasQuoted = true;
            if (!quoted) skipSpaces(i);
            continue;
        }
        if (!quoted && c == ',') return std::nullopt;
        if (!quoted && c == ';') break;
        if (c != '\\') {
            units.flush();
            out += c;
            continue;
        }
        if (++i == value.size()) break;
        const char e = value[i];
        if (e == 'x') {
            uint32_t unit = 0;
            while (i + 1 < value.size() && hexValue(value[i + 1]) >= 0) unit = unit * 16 + uint32_t(hexValue(value[++i]));
            units.add(unit);
            continue;
        }
        if (e >= '0' && e <= '7') {
            uint32_t unit = uint32_t(e - '0');
            while (i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7') unit = unit * 8 + uint32_t(value[++i] - '0');
            units.add(unit);
            continue;
        }
        units.flush();
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: out += e; break;  // \" \' \? \\ \; \, and any other character as itself
        }
    }
    units.flush();
    if (!wasQuoted)
        while (out.size() > chopLimit && isSpace(out.back())) out.pop_back();
    // A string that starts with '@' is written with the '@' doubled; one '@'
    // marks a value of another type (@ByteArray(...), @Variant(...)).
    if (out.size() >= 2 && out[0] == '@' && out[1] == '@') return out.substr(1);
    if (!out.empty() && out[0] == '@') return std::nullopt;
    return out;
}

// The file's logical lines: a backslash before a line break joins the next line.
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
                i += 2;
                continue;
            }
            lines.back() += c;
            lines.back() += text[++i];
        } else if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

}  // namespace

std::string defaultSettingsPath() {
    if (const char* d = std::getenv("HALVEX_CONFIG_DIR"); d && *d) return std::string(d) + "/settings.ini";
    if (const char* d = std::getenv("XDG_CONFIG_HOME"); d && *d) return std::string(d) + "/halvex/settings.ini";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/halvex/settings.ini";
    return "halvex-settings.ini";
}

std::optional<std::string> readIniText(std::string_view ini, std::string_view key) {
    std::optional<std::string> found;
    bool general = true;  // keys before any section belong to [General]
    for (const std::string& raw : logicalLines(ini)) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t end = line.find(']');
            general = unescapedKey(line.substr(1, end == std::string_view::npos ? line.size() - 1 : end - 1)) ==
                      "General";
            continue;
        }
        const size_t eq = line.find('=');
        if (!general || eq == std::string_view::npos || unescapedKey(trimmed(line.substr(0, eq))) != key) continue;
        found = unescapedValue(trimmed(line.substr(eq + 1)));
    }
    return found;
}

}  // namespace halvex
