/*
 * Keeps the recent-files list as JSON array text in the settings store and builds a menu from it.
 * Every read goes through files(), which fetches the text and filters it with parse(). add() and
 * clear() rebuild the whole list and pass it to store(), which writes it and emits changed(). The
 * menu keeps no list of its own: each time it is about to show, it reads files() again, drops
 * paths that are no longer files, labels the rest with menuLabels() and connects each item to the
 * caller's open callback.
 */
#include "app/recent_files.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>
#include <exception>
#include <vector>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/settings_store.h"

namespace halvex {

RecentFiles::RecentFiles(SettingsStore& store, QObject* parent) : QObject(parent), store_(store) {}

QStringList RecentFiles::parse(const std::string& text) {
    QStringList files;
    // Parsing with exceptions turned off turns malformed text into a discarded value instead of
    // throwing; is_array() rejects it, so bad text gives an empty list.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_array()) return files;
    for (const nlohmann::json& entry : doc) {
        if (!entry.is_string()) continue;
        const QString path = QString::fromStdString(entry.get<std::string>());
        // Empty strings and repeats are skipped without counting toward the limit, so
        // ["a","a","b"] gives a, b.
        if (path.isEmpty() || files.contains(path)) continue;
        files << path;
        // Once kMaxEntries paths are kept, any later entries are ignored.
        if (files.size() == kMaxEntries) break;
    }
    return files;
}

QStringList RecentFiles::files() const {
    try {
        // A failing store read is logged and treated as an empty list, so callers and the menu
        // still work.
        const std::optional<std::string> text = store_.get(kKey);
        return text ? parse(*text) : QStringList();
    } catch (const std::exception& e) {
        logLine(std::string("Failed to read setting ") + kKey + ": " + e.what());
        return {};
    }
}

void RecentFiles::add(const QString& path) {
    // Making the path absolute lets the same file reached by different relative paths match one
    // entry. With [b, a] stored, adding a gives [a, b].
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = files();
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > kMaxEntries) list.removeLast();
    store(list);
}

void RecentFiles::clear() { store({}); }

QStringList RecentFiles::menuLabels(const QStringList& paths) {
    // The folders of each path, nearest first.
    std::vector<QStringList> folders;
    QStringList names;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        names << info.fileName();
        // The folder part is split with empty parts skipped and then reversed, so index 0 is the
        // folder nearest the file; the common-run count below compares from the file outward.
        QStringList parts = info.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        std::reverse(parts.begin(), parts.end());
        folders.push_back(parts);
    }
    QStringList labels;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QString label = names[i];
        // How many trailing folders set this path apart from every other of its name.
        qsizetype depth = 0;
        for (qsizetype j = 0; j < paths.size(); ++j) {
            if (j == i || names[j] != names[i]) continue;
            qsizetype common = 0;
            while (common < folders[i].size() && common < folders[j].size() && folders[i][common] == folders[j][common])
                ++common;
            // Taking the largest common run plus one over all peers with the same name makes the
            // label differ from every one of them. For /p/2023/trip/chelsea.png against
            // /p/2024/trip/chelsea.png the folders are [trip,2023,p] and [trip,2024,p]; common is
            // 1, depth is 2, and the tail reversed gives "2023/trip".
            depth = std::max(depth, common + 1);
        }
        if (depth > 0) {
            QString where;
            // Depth exceeds the folder count when all of this path's folders match the start of
            // another's. For /a/x.png against /b/a/x.png, [a] and [a,b] give common 1 and depth 2,
            // so the full folder is used.
            if (depth > folders[i].size()) {
                where = QFileInfo(paths[i]).path();  // the whole folder: one lies inside the other's
            } else {
                QStringList tail = folders[i].mid(0, depth);
                std::reverse(tail.begin(), tail.end());
                where = tail.join(QLatin1Char('/'));
            }
            label += QStringLiteral(" \u2014 ") + where;
        }
        // QMenu reads a single '&' as a mnemonic marker, so it is doubled to show it literally.
        labels << label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    }
    return labels;
}

void RecentFiles::store(const QStringList& files) {
    nlohmann::json doc = nlohmann::json::array();
    for (const QString& f : files) doc.push_back(f.toStdString());
    try {
        // A failed write is only logged, and changed() below is still emitted.
        store_.set(kKey, doc.dump());
    } catch (const std::exception& e) {
        logLine(std::string("Failed to save setting ") + kKey + ": " + e.what());
    }
    emit changed();
}

QMenu* RecentFiles::makeMenu(QWidget* parent, std::function<void(const QString&)> open, QList<QAction*> leading) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("menu-recent-files"));
    menu->setToolTipsVisible(true);  // each file's full path
    // The handler calls files() and clear() on this object, so this object must outlive the menu.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu, open = std::move(open), leading] {
        menu->clear();  // deletes the file items it made, keeps the leading commands
        if (!leading.isEmpty()) {
            menu->addActions(leading);
            menu->addSeparator();
        }
        QStringList existing;
        // Existence is checked each time the menu opens. Missing files are left out of the menu
        // but stay in the stored list.
        for (const QString& path : files())
            if (QFileInfo(path).isFile()) existing << path;
        // Labels are worked out from the existing paths only, so labels[shown] lines up with each
        // path in the loop.
        const QStringList labels = menuLabels(existing);
        int shown = 0;
        for (const QString& path : existing) {
            QAction* item = menu->addAction(labels[shown]);
            item->setStatusTip(path);
            item->setToolTip(path);
            item->setData(path);
            // Each item's handler holds its own copy of the callback and path. Using the menu as
            // context ends the connection when the menu goes.
            connect(item, &QAction::triggered, menu, [open, path] { open(path); });
            ++shown;
        }
        if (shown == 0) menu->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
        menu->addSeparator();
        QAction* clearAll = menu->addAction(QStringLiteral("Clear Recent Files"));
        // Clearing is disabled when no file is shown, even if stored entries name missing files.
        clearAll->setEnabled(shown > 0);
        connect(clearAll, &QAction::triggered, this, &RecentFiles::clear);
    });
    return menu;
}

}  // namespace halvex
