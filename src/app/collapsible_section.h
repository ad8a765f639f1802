// A section with a clickable header (upper-case label, chevron "v" at the
// right, turned by -90 degrees while collapsed) above a body that it hides.
#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace halvex {

class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    CollapsibleSection(const QString& title, QWidget* parent = nullptr);

    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QPushButton* header() const { return header_; }

private:
    class Chevron;
    QPushButton* header_;
    Chevron* chevron_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    bool expanded_ = true;
};

}  // namespace halvex
