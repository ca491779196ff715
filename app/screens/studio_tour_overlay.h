#pragma once

#include "console/studio_tour.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace korvel {

// Where the card of a tour step goes (its top-left corner) for a control at `hole` in a
// window of `window`: on the step's side when it fits, else the fallback side, always
// kept 16 px inside the window.
QPointF studioTourCardOffset(const std::optional<QRectF> &hole, StudioTourPlacement placement, const QSizeF &window);
// The side of the card (at `card`) on which the arrow points at the control.
StudioTourPlacement studioTourArrowSide(const QPointF &card, const QRectF &hole);

class TourCallout;

// The studio tour drawn over the whole console: the screen dimmed, a rounded window cut
// around the control a step explains, and a card beside it. Nothing of the console can
// be used while it is shown.
class StudioTutorialOverlay : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(StudioWorkspace)> onWorkspace;
        std::function<void()> onFinish;
    };
    StudioTutorialOverlay(Callbacks callbacks, QWidget *console);

    int stepIndex() const { return m_stepIndex; }
    void _goTo(int index);
    void _syncWorkspace();
    // Measures the control again once the console has drawn its next frame.
    void _remeasure();
    std::optional<QRectF> _localHole() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void bringIntoSight();
    // Escape skips the tour, Enter and → go on, ← goes back. True when `key` was one.
    bool takeKey(int key);

    Callbacks m_callbacks;
    int m_stepIndex = 0;
    std::optional<QRectF> m_hole; // as last painted
    int m_shownStep = -1;         // what the card was made for
    QPointF m_card;
    TourCallout *m_callout = nullptr;
    bool m_started = false;
};

} // namespace korvel
