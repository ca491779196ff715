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
    // The operator acted on `anchor`: through the rebuilds that follow, the widget of the
    // same name stays where `anchor` is on screen now (a box above may grow meanwhile).
    void anchor(const QWidget *anchor);
    // After each rebuild; `done` once the last rebuild for the action came.
    void keepAnchor(bool done);

private:
    QScrollArea *scrollArea() const;

    QWidget *m_panel;
    QPointer<QWidget> m_held;
    QString m_anchorName;
    int m_anchorY = 0; // the anchor's top, in the scroll area's viewport
};

} // namespace korvel
