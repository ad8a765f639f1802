// The key -> text settings store behind palettes, presets, theme and panel width.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace halvex {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or nothing when the key is absent.
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    // Stores the text; throws std::runtime_error when the store refuses the write.
    virtual void set(const std::string& key, const std::string& value) = 0;
    // Called by a module that could not read what is stored under `key` (and
    // so will write its defaults over it): the store keeps a copy of what was
    // there before its next write, or refuses that write.
    virtual void preserveUnreadable(const std::string& key) = 0;
};

// In-memory store for tests; can be told to refuse writes.
class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<std::string> get(const std::string& key) const override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, const std::string& value) override {
        ++writes_;
        if (refuseWrites_) throw std::runtime_error("settings store is full");
        values_[key] = value;
    }
    void preserveUnreadable(const std::string& key) override { unreadable_.insert(key); }
    void refuseWrites(bool refuse) { refuseWrites_ = refuse; }
    int writeCount() const { return writes_; }
    const std::set<std::string>& unreadableKeys() const { return unreadable_; }

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> unreadable_;
    bool refuseWrites_ = false;
    int writes_ = 0;
};

}  // namespace halvex
