#pragma once

#include <QLabel>

// One line of text that, where its place is too narrow, shows its start and
// its end with an ellipsis between; the whole text is in its tooltip. It asks
// for no width of its own, so that a long path never widens its window.
class ElidedLine : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString& text);
    QString fullText() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};
