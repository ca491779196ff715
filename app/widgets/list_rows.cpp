/*
 * Two list widgets: a frame that turns a left press and release inside its bounds into a clicked
 * signal, and a scroll area whose size hint follows its content's height up to a cap.
 */
#include "widgets/list_rows.h"

#include <QMouseEvent>
#include <QResizeEvent>

namespace korvel {

TapRow::TapRow(QWidget *parent)
    : QFrame(parent)
{
    setTappable(true);
}

void TapRow::setTappable(bool tappable)
{
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setProperty("tappable", tappable);
}

void TapRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = m_tappable && isEnabled() && event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void TapRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    // Emitted last, when m_pressed is cleared and the base class has finished, so a slot meets a
    // settled row.
    if (tap)
        emit clicked();
}

FittedScroll::FittedScroll(int cap, QWidget *parent)
    : QScrollArea(parent)
    , m_cap(cap)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize FittedScroll::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    // Wrapped rows are as tall as the width they get.
    const int width = viewport()->width() > 0 ? viewport()->width() : 320;
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // With a cap of 168 and no frame, content 100 tall gives 100 and content 400 tall gives 168.
    return {QScrollArea::sizeHint().width(), std::min(m_cap, height + 2 * frameWidth())};
}

QSize FittedScroll::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void FittedScroll::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The hint follows the width, so a change of height alone asks for no new layout.
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

} // namespace korvel
