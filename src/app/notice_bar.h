// A note across the foot of the preview: what the user should know without
// being stopped (a file that could not be opened, a video cut short, a render
// saved, a save that failed), announced to screen readers as an alert, with
// an optional action ("Save elsewhere…") and a close button. Information goes
// away by itself; warnings and errors, and any note with an action, stay until
// closed or replaced.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace halvex {

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Info, Warning, Error };
    static constexpr int kInfoMs = 6000;

    explicit NoticeBar(QWidget* parent = nullptr);

    // Shows `text` in place of any note shown; `actionText` names a button
    // that runs `action` and closes the note.
    void showNotice(const QString& text, Kind kind = Kind::Info, const QString& actionText = {},
                    std::function<void()> action = {});
    void dismiss();

    QString text() const;
    Kind kind() const { return kind_; }
    QPushButton* actionButton() const { return action_; }

signals:
    void shown(const QString& text);

private:
    QLabel* text_;
    QPushButton* action_;
    QPushButton* close_;
    QTimer* timer_;
    Kind kind_ = Kind::Info;
    std::function<void()> onAction_;
};

// The note for a file that could not be opened: "Cannot open NAME: REASON",
// the reason taken from the loader's error (the part after the file's path
// when the error names it).
QString openFailureNotice(const QString& path, const QString& error);

}  // namespace halvex
