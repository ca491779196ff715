/*
 * Lays a guided tour over the console: it dims all but the control being explained and puts a card
 * with an arrow beside it. A button or key leads to _goTo(), which rebuilds the card, asks for the
 * step's workspace through onWorkspace and calls _remeasure(). That waits for the event loop,
 * scrolls the control into sight and calls rebuild() again with the settled geometry. rebuild()
 * keeps its results in m_hole, m_card and m_shownStep, for paintEvent() and for its own next run.
 * Event filters measure again when the console changes and keep keys from it.
 */
#include "screens/studio_tour_overlay.h"

#include "theme/studio_theme.h"
#include "widgets/desk_controls.h"
#include "widgets/glyphs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace korvel {

namespace {

constexpr qreal kCardWidth = 400;
constexpr qreal kCardHeight = 236; // nominal, for placing
constexpr qreal kMargin = 16;
constexpr qreal kGap = 18;
// How far card and control may overlap along one axis and still count as lying beside each other.
constexpr qreal kArrowTolerance = 8;
constexpr qreal kHoleGrowth = 8;
constexpr qreal kHoleRadius = 16;
constexpr qreal kScrollAlignment = 0.18;
const QColor kDim(0x07, 0x0A, 0x09, 0xB3);
const QColor kTeal(0x14, 0xB8, 0xA6);
// Steps are numbered 0 to 10 and looked up in studioTourSteps(), which must hold at least this
// many.
constexpr int kStepCount = 11;

// The low bound wins when the bounds cross, as they can in a tiny window; std::clamp is undefined
// there.
qreal clamped(qreal value, qreal low, qreal high)
{
    return std::max(low, std::min(value, high));
}

// The drawn icon of a step's rounded tile.
Glyph stepGlyph(const QString &icon)
{
    if (icon == QLatin1String("podcasts"))
        return Glyph::play;
    if (icon == QLatin1String("queue_music") || icon == QLatin1String("library_music"))
        return Glyph::upload;
    if (icon == QLatin1String("mic") || icon == QLatin1String("tune") || icon == QLatin1String("dashboard"))
        return Glyph::equalizer;
    if (icon == QLatin1String("menu_book") || icon == QLatin1String("lyrics") || icon == QLatin1String("photo_library"))
        return Glyph::link;
    if (icon == QLatin1String("help") || icon == QLatin1String("school"))
        return Glyph::help;
    if (icon == QLatin1String("waving_hand"))
        return Glyph::wavingHand;
    return Glyph::sparkle;
}

// The step's place among all of them: a wide teal dot for the one shown.
class ProgressDots : public QWidget
{
public:
    explicit ProgressDots(int current)
        : m_current(current)
    {
        setFixedHeight(7);
        // One dot of 16 px plus ten that take 12 each, 7 for the dot and 5 for the gap: 136 px.
        setMinimumWidth(16 + (kStepCount - 1) * 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        qreal x = 0;
        for (int i = 0; i < kStepCount; ++i) {
            const bool shown = i == m_current;
            const qreal width = shown ? 16 : 7;
            QColor grey = StudioTheme::dark().muted;
            grey.setAlpha(115);
            p.setBrush(shown ? kTeal : grey);
            p.drawRoundedRect(QRectF(x, 0, width, 7), 3.5, 3.5);
            x += width + 5;
        }
    }

private:
    int m_current;
};

// A teal triangle pointing at the control from the card's side.
class TourArrow : public QWidget
{
public:
    explicit TourArrow(StudioTourPlacement side)
        : m_side(side)
    {
        setObjectName(QStringLiteral("studio-tour-arrow"));
        // The side names the edge of the card the arrow stands on, and the arrow points away from
        // the card. Its thickness of 12 px is counted again in rebuild(), so the two must change
        // together.
        const bool vertical = side == StudioTourPlacement::above || side == StudioTourPlacement::below;
        setFixedSize(vertical ? QSize(22, 12) : QSize(12, 22));
    }
    StudioTourPlacement side() const { return m_side; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal w = width(), h = height();
        QPolygonF triangle;
        switch (m_side) {
        case StudioTourPlacement::below:
            triangle << QPointF(0, 0) << QPointF(w / 2, h) << QPointF(w, 0);
            break;
        case StudioTourPlacement::above:
            triangle << QPointF(0, h) << QPointF(w / 2, 0) << QPointF(w, h);
            break;
        case StudioTourPlacement::left:
            triangle << QPointF(w, 0) << QPointF(0, h / 2) << QPointF(w, h);
            break;
        case StudioTourPlacement::right:
            triangle << QPointF(0, 0) << QPointF(w, h / 2) << QPointF(0, h);
            break;
        case StudioTourPlacement::center:
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kTeal);
        p.drawPolygon(triangle);
    }

private:
    StudioTourPlacement m_side;
};

} // namespace

// Returns the card's top left corner, worked out from its nominal size. In a 1280 by 720 window, a
// control of 200 by 50 at (100, 100) with placement below gives x = 200 - 200 = 0, raised to the
// margin of 16, and y = 150 + 18 = 168; the card would end at 404, within 704, so it stays below.
// Without a control, or with placement center, the card goes to the middle, here (440, 242).
QPointF studioTourCardOffset(const std::optional<QRectF> &hole, StudioTourPlacement placement, const QSizeF &window)
{
    const qreal W = window.width(), H = window.height();
    // Not less than the margin, so in a window too narrow for the card it keeps its left margin
    // and runs over on the right.
    const qreal maxX = clamped(W - kCardWidth - kMargin, kMargin, W);
    const qreal maxY = clamped(H - kCardHeight - kMargin, kMargin, H);
    if (!hole || placement == StudioTourPlacement::center)
        return {clamped((W - kCardWidth) / 2, kMargin, maxX), clamped((H - kCardHeight) / 2, kMargin, maxY)};
    const QRectF &r = *hole;
    const qreal cx = r.center().x(), cy = r.center().y();
    const QPointF below(clamped(cx - kCardWidth / 2, kMargin, maxX), clamped(r.bottom() + kGap, kMargin, maxY));
    const QPointF above(clamped(cx - kCardWidth / 2, kMargin, maxX),
                        clamped(r.top() - kGap - kCardHeight, kMargin, maxY));
    const QPointF left(clamped(r.left() - kGap - kCardWidth, kMargin, maxX), clamped(cy - kCardHeight / 2, kMargin, maxY));
    const QPointF right(clamped(r.right() + kGap, kMargin, maxX), clamped(cy - kCardHeight / 2, kMargin, maxY));
    QPointF chosen = below;
    // Each side gives way to its opposite when the card would not fit there. The tests work out
    // the position afresh, since the candidates above have already been pushed into the window.
    switch (placement) {
    case StudioTourPlacement::below:
        chosen = r.bottom() + kGap + kCardHeight > H - kMargin ? above : below;
        break;
    case StudioTourPlacement::above:
        chosen = r.top() - kGap - kCardHeight >= kMargin ? above : below;
        break;
    case StudioTourPlacement::left:
        chosen = r.left() - kGap - kCardWidth >= kMargin ? left : right;
        break;
    case StudioTourPlacement::right:
        chosen = r.right() + kGap + kCardWidth > W - kMargin ? left : right;
        break;
    case StudioTourPlacement::center:
        break;
    }
    // In a small window the fallback can be pushed back over the control it explains (and
    // its arrow would point away): then the candidate that covers least of it wins.
    const auto covered = [&r](const QPointF &card) {
        const QRectF overlap = QRectF(card, QSizeF(kCardWidth, kCardHeight)) & r;
        return overlap.isEmpty() ? 0.0 : overlap.width() * overlap.height();
    };
    if (covered(chosen) > 0) {
        // In an 800 by 400 window with a 200 by 100 control at (100, 150), the card above is
        // pushed down to y = 16 and covers all 20,000 square pixels; the one on the right lands at
        // (318, 82), covers none and wins. On a tie the earlier choice stays.
        for (const QPointF &other : {below, above, left, right})
            if (covered(other) < covered(chosen))
                chosen = other;
    }
    return chosen;
}

// Goes by where the card ended up, not by the placement asked for, since the card may have been
// moved to another side. For a card at (318, 82) and a control spanning 100 to 300 across and 150
// to 250 down, the two vertical tests fail and left is chosen, as 318 >= 300 - 8. Right is what
// remains, also when the two overlap by more than the tolerance.
StudioTourPlacement studioTourArrowSide(const QPointF &card, const QRectF &hole)
{
    const QRectF box(card, QSizeF(kCardWidth, kCardHeight));
    if (box.top() >= hole.bottom() - kArrowTolerance)
        return StudioTourPlacement::above;
    if (box.bottom() <= hole.top() + kArrowTolerance)
        return StudioTourPlacement::below;
    if (box.left() >= hole.right() - kArrowTolerance)
        return StudioTourPlacement::left;
    return StudioTourPlacement::right;
}

// The card with the step's texts and the buttons, and the arrow on the side facing the
// control.
class TourCallout : public QWidget
{
public:
    // An empty onBack means no Back button, and no arrowSide means no arrow. The card's height
    // follows its texts, while the placing counts on kCardHeight.
    TourCallout(const StudioTourStep &step, int index, bool last, std::optional<StudioTourPlacement> arrowSide,
                 std::function<void()> onSkip, std::function<void()> onBack, std::function<void()> onNext,
                 QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("studio-tour-callout"));
        const StudioTheme &palette = StudioTheme::dark();
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("studio-tour-card"));
        card->setFixedWidth(int(kCardWidth));
        card->setStyleSheet(QStringLiteral("#studio-tour-card { background: %1; border: 1.5px solid %2; border-radius: 18px; }"
                                           "#studio-tour-card QLabel { background: transparent; border: none; }")
                                .arg(palette.surface.name(), kTeal.name()));

        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(20, 18, 20, 16);
        column->setSpacing(12);

        auto *header = new QHBoxLayout;
        header->setSpacing(12);
        auto *tile = new QLabel;
        tile->setFixedSize(40, 40);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(glyphIcon(stepGlyph(step.icon), kTeal, 22).pixmap(22, 22));
        tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }")
                                .arg(desk::withAlpha(kTeal, 0.16).name(QColor::HexArgb)));
        auto *title = new QLabel(step.title);
        title->setObjectName(QStringLiteral("studio-tour-title"));
        title->setWordWrap(true);
        // The theme's style sheet sizes labels; this one is the card's headline.
        title->setStyleSheet(QStringLiteral("QLabel { font-size: 20px; font-weight: 800; }"));
        auto *counter = new QLabel(QStringLiteral("%1 / %2").arg(index + 1).arg(kStepCount));
        counter->setObjectName(QStringLiteral("studio-tour-counter"));
        counter->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(palette.muted.name()));
        header->addWidget(tile);
        header->addWidget(title, 1);
        header->addWidget(counter, 0, Qt::AlignTop);
        column->addLayout(header);

        auto *body = new QLabel(step.body);
        body->setObjectName(QStringLiteral("studio-tour-body"));
        body->setWordWrap(true);
        column->addWidget(body);
        column->addWidget(new ProgressDots(index));

        auto *actions = new QHBoxLayout;
        auto *skip = new QPushButton(QStringLiteral("Skip tour"));
        skip->setObjectName(QStringLiteral("studio-tour-skip"));
        setThemeProperty(skip, "kind", QStringLiteral("ghost"));
        connect(skip, &QPushButton::clicked, this, std::move(onSkip));
        actions->addWidget(skip);
        actions->addStretch(1);
        if (onBack) {
            auto *back = new QPushButton(QStringLiteral("Back"));
            back->setObjectName(QStringLiteral("studio-tour-back"));
            setThemeProperty(back, "kind", QStringLiteral("ghost"));
            connect(back, &QPushButton::clicked, this, std::move(onBack));
            actions->addWidget(back);
        }
        auto *next = new QPushButton(last ? QStringLiteral("Done") : QStringLiteral("Next"));
        next->setObjectName(QStringLiteral("studio-tour-next"));
        setThemeProperty(next, "kind", QStringLiteral("primary"));
        next->setDefault(true);
        connect(next, &QPushButton::clicked, this, std::move(onNext));
        actions->addWidget(next);
        column->addLayout(actions);

        // Arrow and card stacked or side by side, the arrow centred on the card's edge.
        const bool vertical = !arrowSide || *arrowSide == StudioTourPlacement::above
                              || *arrowSide == StudioTourPlacement::below;
        auto *layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        TourArrow *arrow = arrowSide ? new TourArrow(*arrowSide) : nullptr;
        const Qt::Alignment centred = vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
        const bool arrowFirst = arrowSide
                                && (*arrowSide == StudioTourPlacement::above || *arrowSide == StudioTourPlacement::left);
        if (arrow && arrowFirst)
            layout->addWidget(arrow, 0, centred);
        layout->addWidget(card);
        if (arrow && !arrowFirst)
            layout->addWidget(arrow, 0, centred);
    }
};

// ---- the overlay ---------------------------------------------------------------------------

StudioTutorialOverlay::StudioTutorialOverlay(Callbacks callbacks, QWidget *console)
    : QWidget(console)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("studio-tour-spotlight"));
    // Mouse events that the overlay ignores would otherwise go on to the console, its parent
    // widget.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(console->rect());
    // The console's size and every layout change inside it move the control.
    console->installEventFilter(this);
    // Keys, too, must not reach the console beneath.
    qApp->installEventFilter(this);
    rebuild();
}

void StudioTutorialOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    raise();
    // Only the first showing asks for the workspace and measures; std::exchange returns the old
    // flag while setting it.
    if (!std::exchange(m_started, true)) {
        _syncWorkspace();
        _remeasure();
    }
}

bool StudioTutorialOverlay::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The filter on qApp sees the keys of the whole application. Those aimed at a widget of this
    // window outside the overlay are stopped here. Key presses for the overlay and its card go to
    // takeKey(), and what that declines, such as Tab or Space, reaches the focused widget as
    // usual. Other windows are left alone, and so is everything while the overlay is hidden.
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && isVisible() && target->window() == window() && target != this && !isAncestorOf(target))
            return true;
        if (type == QEvent::KeyPress && target && isVisible() && (target == this || isAncestorOf(target))
            && takeKey(static_cast<QKeyEvent *>(event)->key()))
            return true;
        return QWidget::eventFilter(watched, event);
    }
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            // The overlay sets its own geometry, so it has to follow the console's size by hand.
            setGeometry(parentWidget()->rect());
            _remeasure();
        } else if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded) {
            _remeasure();
            // A new child is stacked on top of its siblings, so the overlay has to come to the
            // front again.
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true when the key is used up. Left on the first step changes nothing but still counts as
// used, so the focused button does not get it and move the focus.
bool StudioTutorialOverlay::takeKey(int key)
{
    const bool last = m_stepIndex == kStepCount - 1;
    switch (key) {
    case Qt::Key_Escape:
        if (m_callbacks.onFinish)
            m_callbacks.onFinish();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Right:
        if (last) {
            if (m_callbacks.onFinish)
                m_callbacks.onFinish();
        } else {
            _goTo(m_stepIndex + 1);
        }
        return true;
    case Qt::Key_Left:
        if (m_stepIndex > 0)
            _goTo(m_stepIndex - 1);
        return true;
    default:
        return false;
    }
}

// The new card comes first, placed by the current layout. Then the workspace is asked for, which
// may show, hide or move the control, and _remeasure() corrects the card afterwards.
void StudioTutorialOverlay::_goTo(int index)
{
    m_stepIndex = std::clamp(index, 0, kStepCount - 1);
    rebuild();
    _syncWorkspace();
    _remeasure();
}

void StudioTutorialOverlay::_syncWorkspace()
{
    if (m_callbacks.onWorkspace)
        m_callbacks.onWorkspace(studioTourSteps().at(m_stepIndex).workspace);
}

void StudioTutorialOverlay::_remeasure()
{
    // Several calls in a row queue several timers; the repeats end at the early return in
    // rebuild() when nothing has moved.
    QPointer<StudioTutorialOverlay> self(this);
    // After the console has laid out and drawn what the change brought.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Scrolling comes first, as it moves the control that rebuild() then measures.
        self->bringIntoSight();
        self->rebuild();
    });
}

// Gives no hole when the step has no target key, or when the control is missing, hidden or without
// size; the card is then centred and has no arrow.
std::optional<QRectF> StudioTutorialOverlay::_localHole() const
{
    const auto key = StudioTourTargets::of(studioTourSteps().at(m_stepIndex).anchor);
    QWidget *console = parentWidget();
    if (!key || !console)
        return std::nullopt;
    const auto *target = console->findChild<QWidget *>(*key);
    if (!target || !target->isVisible() || target->width() <= 0 || target->height() <= 0)
        return std::nullopt;
    // The overlay is not an ancestor of the control, so the point goes through the window they
    // share.
    return QRectF(mapFrom(window(), target->mapTo(window(), QPoint(0, 0))), QSizeF(target->size()));
}

void StudioTutorialOverlay::bringIntoSight()
{
    const auto key = StudioTourTargets::of(studioTourSteps().at(m_stepIndex).anchor);
    QWidget *target = key && parentWidget() ? parentWidget()->findChild<QWidget *>(*key) : nullptr;
    if (!target || !target->isVisible())
        return;
    // Walks up from the control so that nested scroll areas are each set. With a viewport 500 px
    // high and the control 400 px down the content, the bar is set to 400 - 90 = 310; QScrollBar
    // holds the value within its range.
    for (QWidget *w = target->parentWidget(); w && w != parentWidget(); w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        if (!area || !area->widget())
            continue;
        QScrollBar *bar = area->verticalScrollBar();
        const int y = target->mapTo(area->widget(), QPoint(0, 0)).y();
        bar->setValue(y - int(kScrollAlignment * area->viewport()->height()));
    }
}

void StudioTutorialOverlay::rebuild()
{
    const StudioTourStep &step = studioTourSteps().at(m_stepIndex);
    // True at index 10, the last of the steps; it has to agree with kStepCount - 1, which
    // takeKey() tests.
    const bool last = m_stepIndex > 9;
    const std::optional<QRectF> hole = _localHole();
    const QPointF card = studioTourCardOffset(hole, step.placement, QSizeF(size()));
    std::optional<StudioTourPlacement> arrowSide;
    if (hole)
        arrowSide = studioTourArrowSide(card, *hole);
    // The console lays itself out often (its meters, its texts); the card is made again
    // only when something it shows has moved.
    if (m_callout && m_shownStep == m_stepIndex && hole == m_hole && card == m_card)
        return;
    m_shownStep = m_stepIndex;
    m_card = card;

    // Not deleted at once: its own button may be what asked for this.
    if (m_callout) {
        // Hidden and detached first, so the old card is out of sight and no longer part of the
        // overlay while its deletion waits.
        m_callout->hide();
        m_callout->setParent(nullptr);
        m_callout->deleteLater();
    }
    // The button callbacks hold this guarded pointer and the step's index, so a call that comes
    // after the overlay has gone does nothing.
    QPointer<StudioTutorialOverlay> self(this);
    const int index = m_stepIndex;
    const auto finish = [self] {
        if (self && self->m_callbacks.onFinish)
            self->m_callbacks.onFinish();
    };
    std::function<void()> back;
    if (index > 0)
        back = [self, index] {
            if (self)
                self->_goTo(index - 1);
        };
    std::function<void()> next = last ? std::function<void()>(finish) : [self, index] {
        if (self)
            self->_goTo(index + 1);
    };
    m_callout = new TourCallout(step, index, last, arrowSide, finish, back, next, this);
    m_callout->adjustSize();
    // The arrow stands in the gap: above or left of the card it shifts the callout back.
    QPointF at = card;
    // 12 is the arrow's thickness. For a card at y = 168 under a control that ends at 150, the
    // callout starts at 156, the arrow fills 156 to 168 and the card stays where it was placed.
    if (arrowSide == StudioTourPlacement::above)
        at.ry() -= 12;
    else if (arrowSide == StudioTourPlacement::left)
        at.rx() -= 12;
    m_callout->move(at.toPoint());
    m_callout->show();
    if (QWidget *next = m_callout->findChild<QWidget *>(QStringLiteral("studio-tour-next")); next && isVisible())
        next->setFocus(); // Enter goes on
    // The dimmed area depends on the hole and not on the card, so a card that merely moves asks
    // for no repaint here.
    if (hole != m_hole) {
        m_hole = hole;
        update();
    }
}

void StudioTutorialOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    dim.addRect(rect());
    QPainterPath window;
    const bool cut = m_hole && m_hole->left() < m_hole->right() && m_hole->top() < m_hole->bottom();
    if (cut) {
        // Grown by 8 px on each side: a control of 200 by 50 gets an opening of 216 by 66, and the
        // same path draws the outline.
        window.addRoundedRect(m_hole->adjusted(-kHoleGrowth, -kHoleGrowth, kHoleGrowth, kHoleGrowth), kHoleRadius,
                              kHoleRadius);
        dim = dim.subtracted(window);
    }
    p.fillPath(dim, kDim);
    if (cut) {
        p.setPen(QPen(kTeal, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(window);
    }
}

void StudioTutorialOverlay::mousePressEvent(QMouseEvent *event)
{
    // A barrier: nothing under the tour can be used, not even the highlighted control.
    event->accept();
}

} // namespace korvel
