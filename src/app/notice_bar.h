// A notice over the top of the preview for what the user should know but
// need not stop for: a file that could not be opened, with its name and the
// reason. It does not take the focus or block the window; it stays until
// its "×" is clicked, Escape is pressed or a later file opens, and a newer
// notice replaces it. Screen readers are told of it as an alert.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace halvex {

class NoticeBar : public QFrame {
    Q_OBJECT
public:
    explicit NoticeBar(QWidget* parent = nullptr);

    void showNotice(const QString& text);
    QString text() const;

private:
    QLabel* text_;
    QPushButton* close_;
};

// The notice for a file that could not be opened: "Cannot open NAME: REASON",
// the reason taken from the loader's error (the part after the file's path
// when the error names it).
QString openFailureNotice(const QString& path, const QString& error);

}  // namespace halvex
