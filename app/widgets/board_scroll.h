#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace korvel {

// Keeps a board panel where the operator is looking while it redraws. A busy step disables
// the button that was pressed, and Qt would hand the focus on to the next control (a
// scroll area then scrolls the board to it): the panel holds the focus meanwhile and gives
// it back to the button. Rebuilding a list of cards shrinks the board for a moment (a scroll area then
// clamps its position): the position is put back once the new cards are laid out.
class BoardScroll
{
public:
    explicit BoardScroll(QWidget *panel)
        : m_panel(panel)
    {
    }

    // Before the panel's controls are enabled or disabled for `busy`.
    void holdFocus(bool busy);
    // Around a rebuild of the panel's content.
    void keepPosition();
    // Scrolls the least that brings everything from the top of `from` to the bottom of
    // `to` into view (once laid out).
    void reveal(QWidget *from, QWidget *to);

private:
    QScrollArea *scrollArea() const;

    QWidget *m_panel;
    QPointer<QWidget> m_held;
};

} // namespace korvel
