// The recently opened files, newest first, at most eight, kept in the
// settings store under "halvex-recent-files" as a compact JSON array of
// paths; the header's recent-files menu lists them.
#pragma once

#include <QObject>
#include <QList>
#include <QStringList>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace halvex {

class SettingsStore;

class RecentFiles : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kKey = "halvex-recent-files";
    static constexpr int kMaxEntries = 8;

    // The store must outlive this object.
    explicit RecentFiles(SettingsStore& store, QObject* parent = nullptr);

    // Newest first; unreadable stored text counts as an empty list.
    QStringList files() const;
    // Puts `path` (made absolute) first, dropping an older entry of the same
    // file and the oldest beyond kMaxEntries; stores the list.
    void add(const QString& path);
    void clear();

    // Reads stored text: a JSON array of strings, other entries skipped,
    // duplicates and entries beyond kMaxEntries dropped.
    static QStringList parse(const std::string& text);

    // The menu's label of each path: its file name, and when other paths share
    // that name, after a dash the fewest trailing folders that tell them apart
    // ("chelsea.png \u2014 2023/trip", "chelsea.png \u2014 2024/trip"; the
    // whole folder when even that does not). '&' is doubled, so it is shown.
    static QStringList menuLabels(const QStringList& paths);

    // A menu that lists `leading` (the window's other file commands), then the
    // files that still exist (labelled by menuLabels, the full path in the
    // tooltip) and
    // "Clear Recent Files"; rebuilt each time it opens. Choosing a file calls
    // `open` with its path.
    QMenu* makeMenu(QWidget* parent, std::function<void(const QString&)> open, QList<QAction*> leading = {});

signals:
    void changed();

private:
    void store(const QStringList& files);

    SettingsStore& store_;
};

}  // namespace halvex
