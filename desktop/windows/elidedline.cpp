/*
 * Keeps the whole text in full_ and shows a copy of it cut in the middle to fit the contents
 * width, worked out again after each new text and each resize.
 */
#include "desktop/windows/elidedline.h"

void ElidedLine::setFullText(const QString& text)
{
    if (text == full_)
        return;
    full_ = text;
    setToolTip(text);
    elide();
}

QSize ElidedLine::sizeHint() const
{
    return minimumSizeHint();
}

QSize ElidedLine::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // A width of zero lets any layout squeeze the line; the height is one line of text plus the
    // margins.
    return { 0, fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin() };
}

void ElidedLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLine::elide()
{
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width() - 2 * margin()));
}
