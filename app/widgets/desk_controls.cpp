/*
 * Converts between gain, decibels and fader position, and paints the desk's fader, pads and
 * labels. A fader keeps the owner's gain apart from its cap's position: mouse, wheel and keys
 * report a wanted gain through the callback, the owner answers with setGain, and outside a drag
 * the cap returns to the gain last set. Pads work the same way: a tap is only reported, and
 * setActive starts the eased change that drawAt carries out. Sizes and painting share their fonts
 * and widths, so what is measured is what is drawn.
 */
#include "widgets/desk_controls.h"

#include "theme/studio_theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel {

namespace desk {

// Replaces the colour's own alpha and does not multiply it. The value must lie between 0 and 1.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// Tells focus that was moved by keys from focus gained by a click or by the window becoming
// active, so that the focus ring appears only for someone steering by keyboard.
bool byKeyboard(const QFocusEvent *event)
{
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
           event->reason() == Qt::ShortcutFocusReason;
}

// A letter spacing of 0 leaves the spacing of the base font as it is.
QFont sizedFont(const QFont &base, int pixelSize, int weight, qreal letterSpacing)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

} // namespace desk

using desk::byKeyboard;
using desk::sizedFont;
using desk::withAlpha;

namespace {

// The track's place, the scale's painting and the size hints are all worked out from these two
// widths.
constexpr qreal kScaleWidth = 26;
constexpr qreal kScaleGap = 10;
// Room above and below the travel so the cap is never cut at either end.
constexpr qreal kTravelInset = CapFaderThumb::alongTrack / 2 + 2;

} // namespace

// The position runs evenly in decibels over 66 dB, from −60 at the bottom to +6 at the top. Unity
// lies at 60 / 66, about 0.91. A gain of 2 is 6.02 dB and is clamped to 1; gains below −60 dB all
// land on 0.
double _gainToFader(double gain)
{
    if (!(gain > 0.0001)) // NaN is silence too
        return 0;
    return std::clamp((20 * std::log10(gain) + 60) / 66, 0.0, 1.0);
}

// The inverse of _gainToFader: 0.5 gives 33 − 60 = −27 dB, a gain of about 0.045. The lowest
// thousandth of the travel is full silence and not −60 dB, so a fader pulled all the way down lets
// nothing through.
double _faderToGain(double position)
{
    if (!(position > 0.001))
        return 0;
    return std::pow(10.0, (66 * position - 60) / 20);
}

// Anything up to 0.0001 counts as silence and gives minus infinity, as do negative gains and NaN.
// Callers that go on calculating must expect that.
double gainToDb(double gain)
{
    if (!(gain > 0.0001))
        return -std::numeric_limits<double>::infinity();
    return 20 * std::log10(gain);
}

// From −60 dB down the gain is 0, so stepping a fader to its lower end silences it. Minus infinity
// and NaN end up there too.
double dbToGain(double db)
{
    if (!(db > -60))
        return 0;
    return std::pow(10.0, db / 20);
}

QString dbText(double gain)
{
    const double db = gainToDb(gain);
    if (std::isinf(db))
        return QStringLiteral("−∞ dB");
    const double shown = std::round(db * 10) / 10;
    // The sign is chosen after rounding. A gain of 0.995 is about −0.04 dB and rounds to minus
    // zero, which is caught here and would otherwise show a sign. A gain of 0.5 reads "−6.0 dB".
    if (shown == 0)
        return QStringLiteral("0.0 dB");
    return (shown > 0 ? QStringLiteral("+") : QStringLiteral("−")) + QString::number(std::abs(shown), 'f', 1)
        + QStringLiteral(" dB");
}

// ----- CapFaderThumb -----

void CapFaderThumb::paint(QPainter &p, const QRectF &cap, bool pressed)
{
    // The caller's pen, brush and render hints are put back at the end, so it can go on painting
    // as before.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A soft shadow: widening, fading layers below the cap.
    for (int i = 3; i >= 1; --i) {
        // The alphas are 21, 27 and 44 from the widest layer to the narrowest. The layers lie on
        // top of one another, so the shadow is darkest next to the cap.
        p.setBrush(QColor(0, 0, 0, 34 / i + 10));
        p.drawRoundedRect(cap.translated(0, 1.5).adjusted(-i, -i + 1, i, i), 3 + i, 3 + i);
    }
    QLinearGradient shade(cap.topLeft(), cap.topRight());
    // lighter(100) leaves a colour unchanged; 112 makes the cap 12 percent brighter while it is
    // held.
    const int lift = pressed ? 112 : 100;
    shade.setColorAt(0.0, QColor(0xD9, 0xE0, 0xDD).lighter(lift));
    shade.setColorAt(0.45, QColor(0xB4, 0xBE, 0xB9).lighter(lift));
    shade.setColorAt(1.0, QColor(0x84, 0x8F, 0x8A).lighter(lift));
    p.setBrush(shade);
    p.setPen(QPen(QColor(0x05, 0x08, 0x07, 220), 1));
    p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QPointF c = cap.center();
    p.setPen(QPen(QColor(0x10, 0x16, 0x14, 120), 1));
    for (int i = -1; i <= 1; ++i) {
        const qreal x = c.x() + 4 * i;
        p.drawLine(QPointF(x, c.y() - 3.5), QPointF(x, c.y() + 3.5));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(StudioTheme::dark().accent);
    p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 1.5, 10, 3), 1, 1);
    p.restore();
}

// ----- DbFader -----

DbFader::DbFader(std::function<void(double)> onGain, QWidget *parent)
    : QSlider(Qt::Vertical, parent)
    , m_onGain(std::move(onGain))
{
    setRange(0, steps);
    setSingleStep(steps / 100);
    setPageStep(steps / 10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Every change of the slider's value arrives here, including those showGain makes itself;
    // m_showing keeps these from being reported as the operator's. During a drag the cap stays
    // under the pointer, and otherwise it goes back to the owner's gain.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (m_showing)
            return;
        if (m_onGain)
            m_onGain(_faderToGain(double(value) / steps));
        // The owner may have answered with setGain already; if not, the old gain stays shown.
        if (!isSliderDown())
            showGain();
    });
    showGain();
}

// A gain that arrives during a drag is remembered, but the cap is not pulled from under the
// pointer; the release shows it.
void DbFader::setGain(double gain)
{
    if (gain == m_gain)
        return;
    m_gain = gain;
    if (!isSliderDown())
        showGain();
}

// Without the flag the owner would be told its own gain again, rounded to the nearest slider step.
void DbFader::showGain()
{
    m_showing = true;
    setValue(int(std::lround(std::clamp(_gainToFader(m_gain), 0.0, 1.0) * steps)));
    m_showing = false;
}

qreal DbFader::trackX() const
{
    // Scale and track stay together, centred in whatever width the strip gives.
    const qreal block = kScaleWidth + kScaleGap + CapFaderThumb::acrossTrack;
    const qreal left = std::max<qreal>(0, (width() - block) / 2);
    return left + kScaleWidth + kScaleGap + CapFaderThumb::acrossTrack / 2;
}

qreal DbFader::travelTop() const
{
    return kTravelInset;
}

// At least 1, because valueAt divides by it and a very low widget would otherwise give zero or a
// negative length.
qreal DbFader::travel() const
{
    return std::max<qreal>(1, height() - 2 * kTravelInset);
}

// Uses the slider position, which follows a drag. The position is turned round because y grows
// downwards: the highest position puts the cap's centre at travelTop.
QRectF DbFader::thumbRect() const
{
    const QSizeF size = CapFaderThumb::preferredSize();
    const qreal y = travelTop() + (1 - double(sliderPosition()) / steps) * travel();
    return {trackX() - size.width() / 2, y - size.height() / 2, size.width(), size.height()};
}

const QList<DbFader::Mark> &DbFader::marks()
{
    static const QList<Mark> all = {{QStringLiteral("+6"), 6},
                                    {QStringLiteral("0"), 0},
                                    {QStringLiteral("-10"), -10},
                                    {QStringLiteral("-20"), -20},
                                    {QStringLiteral("-∞"), -std::numeric_limits<double>::infinity()}};
    return all;
}

// Goes through the same law as the cap, so a mark and a cap at the same gain share one height. The
// 0 mark stands about 9 percent down the travel, −20 about 39 percent down, and −∞ at the very
// bottom.
qreal DbFader::markY(int index) const
{
    return travelTop() + (1 - _gainToFader(dbToGain(marks().value(index).db))) * travel();
}

// The gain a press on the track at this height would ask for, rounded to a slider step just as the
// press is.
double DbFader::gainAt(qreal y) const
{
    return _faderToGain(double(valueAt(y)) / steps);
}

bool DbFader::showsReadout() const
{
    return isSliderDown() || m_hovered || (m_keyboardFocus && hasFocus());
}

// Starts from the owner's gain and not from the cap, and only reports the result; the cap moves
// when setGain answers. Silence counts as −60 dB, since adding to minus infinity would never leave
// it: one decibel up from silence gives −59 dB. A step that ends at −60 gives a gain of 0.
void DbFader::stepBy(double db)
{
    const double from = std::max(gainToDb(m_gain), -60.0);
    const double to = std::clamp(from + db, -60.0, 6.0);
    if (m_onGain)
        m_onGain(dbToGain(to));
}

// The inverse of thumbRect. Heights beyond either end are clamped, so a pointer dragged out of the
// widget holds the cap at that end.
int DbFader::valueAt(qreal thumbCentreY) const
{
    const qreal position = 1 - (thumbCentreY - travelTop()) / travel();
    return int(std::lround(std::clamp(position, 0.0, 1.0) * steps));
}

void DbFader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QRectF thumb = thumbRect();
    // Grabbing the cap keeps it under the pointer; pressing the track brings the cap there.
    m_grab = thumb.contains(event->position()) ? event->position().y() - thumb.center().y() : 0;
    // The slider must count as held before it is moved, or the valueChanged handler would send the
    // cap straight back to the owner's gain.
    setSliderDown(true);
    setSliderPosition(valueAt(event->position().y() - m_grab));
    event->accept();
}

void DbFader::mouseMoveEvent(QMouseEvent *event)
{
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    // Subtracting the grab offset keeps the cap from jumping: if it was taken 4 pixels below its
    // centre, it stays 4 pixels above the pointer throughout the drag.
    setSliderPosition(valueAt(event->position().y() - m_grab));
    event->accept();
}

void DbFader::mouseReleaseEvent(QMouseEvent *event)
{
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setSliderDown(false);
    // Once let go, the cap shows the gain the owner settled on, which may differ from where it was
    // dropped.
    showGain();
    event->accept();
}

void DbFader::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Back to unity, wherever the first click of the two put the cap.
    setSliderDown(false);
    // The slider is already up by now, so the release that ends the double click is ignored and
    // cannot report another gain.
    if (m_onGain)
        m_onGain(1.0);
    showGain();
    event->accept();
}

void DbFader::keyPressEvent(QKeyEvent *event)
{
    // The arrow keys move in decibels through stepBy instead of in slider steps. Other keys go to
    // QSlider, and a change of value they cause reaches the owner through valueChanged.
    const double step = event->modifiers() & Qt::ShiftModifier ? fineStepDb : stepDb;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        stepBy(step);
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        stepBy(-step);
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DbFader::wheelEvent(QWheelEvent *event)
{
    // Some systems turn a wheel held with Shift into a sideways one.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const double step = event->modifiers() & Qt::ShiftModifier ? fineStepDb : stepDb;
    // One notch of an ordinary wheel is 120, so it makes one whole step. Finer devices send parts
    // of it: 30 makes a quarter of a step.
    stepBy(step * delta / 120.0);
    event->accept();
}

void DbFader::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QSlider::enterEvent(event);
}

void DbFader::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QSlider::leaveEvent(event);
}

void DbFader::paintReadout(QPainter &p, const QRectF &thumb)
{
    const StudioTheme &theme = StudioTheme::dark();
    // During a drag the text follows the cap, even if the owner has not accepted that gain;
    // otherwise it shows the owner's exact gain, free of the slider's rounding.
    const QString text = dbText(isSliderDown() ? _faderToGain(double(sliderPosition()) / steps) : m_gain);
    p.setFont(sizedFont(font(), 11, QFont::DemiBold));
    const QFontMetricsF metrics(p.font());
    const QSizeF size(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
    // Beside the cap, over the level bar's side of the track, so the scale stays readable.
    qreal x = thumb.right() + 6;
    // If the box would run past the right edge, it goes to the left of the cap with the same gap
    // of 6.
    if (x + size.width() > width())
        x = thumb.left() - 6 - size.width();
    const QRectF box(QPointF(x, thumb.center().y() - size.height() / 2), size);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(theme.background, 0.92));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(theme.text);
    p.drawText(box, Qt::AlignCenter, text);
}

void DbFader::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal x = trackX();
    const qreal top = travelTop();
    const qreal bottom = top + travel();

    // Each mark stands at its own decibels on the fader's law, so 0 is unity. The level
    // bar beside keeps its own law: the ticks stop at the fader.
    p.setFont(sizedFont(font(), 10, QFont::DemiBold));
    const qreal scaleRight = x - CapFaderThumb::acrossTrack / 2 - kScaleGap;
    for (int i = 0; i < marks().size(); ++i) {
        const qreal y = markY(i);
        p.setPen(theme.muted);
        p.drawText(QRectF(scaleRight - kScaleWidth, y - 8, kScaleWidth - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   marks()[i].text);
        p.setPen(QPen(theme.hairline, 1));
        p.drawLine(QPointF(scaleRight, y), QPointF(x - 5, y));
        p.drawLine(QPointF(x + 5, y), QPointF(x + CapFaderThumb::acrossTrack / 2 + 4, y));
    }

    const QRectF thumb = thumbRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x33, 0x2E));
    p.drawRoundedRect(QRectF(x - 1.5, top, 3, bottom - top), 1.5, 1.5);
    p.setBrush(withAlpha(theme.accent, 0.85));
    // The lit part runs from the cap's centre to the bottom. It is drawn over the groove and
    // before the cap, which hides its upper end.
    p.drawRoundedRect(QRectF(x - 1.5, thumb.center().y(), 3, bottom - thumb.center().y()), 1.5, 1.5);

    CapFaderThumb::paint(p, thumb, isSliderDown());
    if (showsReadout())
        paintReadout(p, thumb);
    if (m_keyboardFocus && hasFocus()) {
        p.setPen(QPen(withAlpha(theme.accent, 0.7), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(thumb.adjusted(-2.5, -2.5, 2.5, 2.5), 5, 5);
    }
}

void DbFader::focusInEvent(QFocusEvent *event)
{
    // The reason for the focus is known only in this event, so it is kept for the later painting
    // of the ring and the readout.
    m_keyboardFocus = byKeyboard(event);
    QSlider::focusInEvent(event);
}

void DbFader::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QSlider::focusOutEvent(event);
}

QSize DbFader::sizeHint() const
{
    return {int(kScaleWidth + kScaleGap + CapFaderThumb::acrossTrack + 8), 220};
}

QSize DbFader::minimumSizeHint() const
{
    return {int(kScaleWidth + kScaleGap + CapFaderThumb::acrossTrack + 4), 80};
}

// ----- Pad -----

Pad::Pad(const QString &label, const QColor &accent, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , EasedMove(this, animationMs)
    , m_accent(accent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // The pad can be reached with Tab, but a click does not take the focus away from where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A tap does not light the pad by itself; it only reports, and the light follows when the
    // owner calls setActive.
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

// Repeating the current state returns early, so frequent updates do not restart a change that is
// still under way.
void Pad::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    moveToTarget();
}

namespace {
constexpr int kBlinkMs = 400;
} // namespace

// The running timer is itself the record of whether the pad blinks. The dark phase is cleared on
// both start and stop, so blinking begins bright and a stopped pad is not left dim.
void Pad::setBlinking(bool blinking)
{
    if (blinking == m_blink.isActive())
        return;
    setProperty("blinking", blinking);
    m_blinkDark = false;
    if (blinking) {
        // The interval differs only before the first blink, so the timeout is connected once. A
        // second connection would flip the phase twice per tick, and the blinking would cancel
        // itself out.
        if (m_blink.interval() != kBlinkMs) {
            m_blink.setInterval(kBlinkMs);
            m_blink.callOnTimeout(this, [this] {
                m_blinkDark = !m_blinkDark;
                update();
            });
        }
        m_blink.start();
    } else {
        m_blink.stop();
    }
    update();
}

// The change starts fast and slows down: at t = 0.5 it is 0.75 of the way. At the end the target
// itself is taken, so the mix lands exactly on 0 or 1 and no rounding remains.
void Pad::drawAt(qreal t)
{
    const qreal eased = 1 - (1 - t) * (1 - t);
    const qreal to = m_active ? 1 : 0;
    const qreal next = t >= 1 ? to : m_fromMix + (to - m_fromMix) * eased;
    if (next != m_mix) {
        m_mix = next;
        update();
    }
}

QSize Pad::sizeHint() const
{
    // The width follows the text, so whoever changes the text must have the layout ask again.
    // Short labels such as "M" still get a pad at least 34 wide.
    const QFontMetrics metrics(sizedFont(font(), 11, QFont::Bold, 0.8));
    return {std::max(34, metrics.horizontalAdvance(text()) + 22), padHeight};
}

void Pad::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = blendColour(withAlpha(theme.text, 0.12), m_accent, m_mix);
    if (underMouse() && m_mix < 1)
        border = blendColour(border, withAlpha(theme.text, 0.3), 1 - m_mix);
    // A lit solid or blinking pad fills to 0.9, an ordinary lit one to 0.14. In the dark phase of
    // a blink 0.9 drops to 0.135. An unlit pad has a mix of 0, so blinking does not show on it.
    qreal fill = (m_solid || m_blink.isActive() ? 0.9 : 0.14) * m_mix * (m_blinkDark ? 0.15 : 1);
    if (isDown())
        fill += 0.08;
    p.setBrush(withAlpha(m_accent, std::min<qreal>(fill, 1)));
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(r, 8, 8);
    p.setFont(sizedFont(font(), 11, QFont::Bold, 0.8));
    // On a solid pad the label moves to the plain text colour, because accent letters would be
    // lost on the accent fill.
    p.setPen(blendColour(theme.muted, m_solid ? theme.text : m_accent, m_mix));
    p.drawText(rect(), Qt::AlignCenter, text());
    if (m_keyboardFocus && hasFocus()) {
        p.setPen(QPen(withAlpha(m_accent, 0.6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
    }
}

void Pad::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = byKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void Pad::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

// ----- DeskText -----

DeskText::DeskText(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_pixelSize(pixelSize)
    , m_weight(weight)
    , m_colour(colour)
{
    // The width may shrink below the size hint, down to the minimum below; the text is then cut
    // with an ellipsis instead of forcing the strip wider.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The text is only painted, so a screen reader needs it as the accessible name.
    setAccessibleName(text);
}

QFont DeskText::textFont() const
{
    return sizedFont(font(), m_pixelSize, m_weight);
}

QSize DeskText::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize DeskText::minimumSizeHint() const
{
    const QFontMetrics metrics(textFont());
    // Leaves room for about one letter and the ellipsis, so a squeezed label still shows that
    // there is text.
    return {metrics.horizontalAdvance(QStringLiteral("M…")), metrics.height()};
}

void DeskText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(textFont());
    p.setPen(m_colour);
    const QString shown = p.fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}


} // namespace korvel
