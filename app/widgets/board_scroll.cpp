/*
 * Keeps focus and scroll position steady while a panel's content is disabled or rebuilt. The
 * scrolling methods look up the scroll area around the panel on each call and do nothing without
 * one; those that move the bar do so from a zero timer, when the new layout can be measured. For
 * an anchor, anchor() runs before the change and keepAnchor() after it.
 */
#include "widgets/board_scroll.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace korvel {

// Call with true before disabling the buttons, since Qt moves focus off a disabled widget; focus
// then waits on the panel. Call with false once they are enabled again: the button gets it back
// only if focus still rests on the panel.
void BoardScroll::holdFocus(bool busy)
{
    QWidget *focused = QApplication::focusWidget();
    if (busy) {
        // Only buttons are disabled while busy; a text field keeps its focus and its typing.
        if (!m_held && qobject_cast<QAbstractButton *>(focused) && m_panel->isAncestorOf(focused)) {
            m_held = focused;
            m_panel->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (m_held && focused == m_panel && m_held->isEnabled() && m_held->isVisibleTo(m_panel))
        m_held->setFocus(Qt::OtherFocusReason);
    m_held = nullptr;
}

QScrollArea *BoardScroll::scrollArea() const
{
    for (QWidget *w = m_panel->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w))
            return scroll;
    }
    return nullptr;
}

void BoardScroll::reveal(QWidget *from, QWidget *to)
{
    QScrollArea *scroll = scrollArea();
    if (!scroll)
        return;
    QPointer<QWidget> top(from), bottom(to);
    QTimer::singleShot(0, scroll, [scroll, top, bottom] {
        QWidget *content = scroll->widget();
        if (!content || !top || !bottom || !bottom->isVisibleTo(content))
            return;
        // Measured where the layout puts them: a zero timer can come before a posted layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int y0 = top->mapTo(content, QPoint(0, 0)).y();
        const int y1 = bottom->mapTo(content, QPoint(0, bottom->height())).y();
        QScrollBar *bar = scroll->verticalScrollBar();
        const int view = scroll->viewport()->height();
        // With a 400 pixel view at 0, a bottom edge at 500 moves the bar to 108, leaving 8 to
        // spare. The top is checked last and so wins when the range is taller than the view.
        int value = bar->value();
        if (y1 - value > view)
            value = y1 - view + 8;
        if (y0 < value)
            value = y0 - 8;
        bar->setValue(value);
    });
}

void BoardScroll::keepPosition()
{
    QScrollArea *scroll = scrollArea();
    if (!scroll)
        return;
    QScrollBar *bar = scroll->verticalScrollBar();
    const int kept = bar->value();
    // Once the layout has taken the new content (a posted request, handled before this).
    QTimer::singleShot(0, bar, [bar, kept] { bar->setValue(kept); });
}

void BoardScroll::anchor(const QWidget *anchor)
{
    QScrollArea *scroll = scrollArea();
    if (!scroll || !anchor || anchor->objectName().isEmpty())
        return;
    // The name is kept, not the pointer, so that a widget rebuilt under the same name can be found
    // again.
    m_anchorName = anchor->objectName();
    m_anchorY = anchor->mapTo(scroll->viewport(), QPoint(0, 0)).y();
}

void BoardScroll::keepAnchor(bool done)
{
    QScrollArea *scroll = scrollArea();
    if (!scroll || m_anchorName.isEmpty())
        return;
    QPointer<QWidget> panel(m_panel);
    // After keepPosition's, once the layout has taken the new content.
    QTimer::singleShot(0, scroll, [scroll, panel, name = m_anchorName, y = m_anchorY] {
        QWidget *content = scroll->widget();
        if (!panel || !content)
            return;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // as in reveal
        for (QWidget *w : panel->findChildren<QWidget *>(name)) {
            if (w->isVisibleTo(content)) {
                QScrollBar *bar = scroll->verticalScrollBar();
                // An anchor that stood 120 below the top of the view and now lies at 700 in the
                // content sets the bar to 580, which puts it back at 120.
                bar->setValue(w->mapTo(content, QPoint(0, 0)).y() - y);
                return;
            }
        }
    });
    // The timer holds its own copies of name and offset, so clearing here does not disturb it;
    // with done false a later call can use the same anchor.
    if (done)
        m_anchorName.clear();
}

} // namespace korvel
