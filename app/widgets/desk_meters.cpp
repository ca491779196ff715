/*
 * Draws a level bar with a held peak line and a clip light, a loudness gauge with two figures and
 * a peak light, and a line of text in a fixed width. The setters compare a new reading with the
 * kept one and ask for a repaint when what is shown changes; the paint code then works from the
 * members. In the bar, setLevel feeds the clip timer, the held line and an eased move whose steps
 * arrive in drawAt. Lights and line are timed by single-shot timers that fresh readings restart,
 * while the gauge's amber warning compares clock times passed in by the caller.
 */
#include "widgets/desk_meters.h"

#include "broadcast/mixer_bridge.h"
#include "theme/studio_theme.h"
#include "widgets/desk_controls.h"
#include "widgets/level_meter.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace korvel {

// ----- VerticalVu -----

VerticalVu::VerticalVu(QWidget *parent)
    : QWidget(parent)
    , EasedMove(this, animationMs)
{
    setFixedWidth(barWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(holdMs);
    // The line steps down to the level of the moment, and holds that in turn.
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_held = m_target;
        // At silence the timer stays stopped, and paintEvent draws no line for a held level of 0.
        if (m_held > 0)
            m_holdTimer.start();
        update();
    });
    m_clipTimer.setSingleShot(true);
    m_clipTimer.setInterval(clipMs);
    // No new level may come once the hold runs out, so the timer itself asks for the repaint.
    connect(&m_clipTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void VerticalVu::setDimmed(bool dimmed)
{
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

bool VerticalVu::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // The tip is built when asked for and describes the latest target, not the eased level
        // still on its way there.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                           meterTip(m_target) + QStringLiteral(" The line marks the loudest moment; the light on top "
                                                               "turns red when the sound is too loud and distorts."),
                           this);
        return true;
    }
    return QWidget::event(event);
}

QRectF VerticalVu::barRect() const
{
    const qreal top = clipLightHeight + clipGap;
    return {0, top, qreal(width()), std::max<qreal>(0, height() - top)};
}

// Counts device pixels, not logical ones: level 0.5 on a bar 200 high at ratio 1.5 gives 150.
// Comparing these whole numbers lets drawAt skip steps too small to see.
int VerticalVu::litPixels(double level) const
{
    return int(std::lround(level * barRect().height() * devicePixelRatioF()));
}

void VerticalVu::setLevel(double level)
{
    // NaN has to be caught first, because std::clamp would hand it through.
    const double target = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    if (target >= clipLevel) {
        if (!m_clipTimer.isActive())
            update();
        m_clipTimer.start(); // from the last moment at full scale
    }
    // A level equal to the held one restarts the hold too, so a steady tone keeps its line. Zero
    // is left out, or silence would keep the timer running.
    if (target > 0 && target >= m_held) {
        if (target != m_held)
            update();
        m_held = target;
        m_holdTimer.start();
    }
    // This return comes after the clip and hold handling, so a repeated loud level still extends
    // both timers.
    if (target == m_target)
        return;
    m_target = target;
    moveToTarget();
}

// Turns two lit heights, in either order, into the logical strip between them. At ratio 2, 100 and
// 110 pixels are 50 and 55 high, so the strip starts 56 above the bottom and is 7 tall.
QRect VerticalVu::rowsBetween(int pixels, int otherPixels) const
{
    const QRectF r = barRect();
    const qreal ratio = devicePixelRatioF();
    const qreal low = std::min(pixels, otherPixels) / ratio;
    const qreal high = std::max(pixels, otherPixels) / ratio;
    // A pixel more each way for the antialiased edge.
    return QRectF(r.left(), r.bottom() - high - 1, r.width(), high - low + 2).toAlignedRect();
}

void VerticalVu::drawAt(qreal t)
{
    m_drawn = t >= 1 ? m_target : m_from + (m_target - m_from) * t;
    const int pixels = litPixels(m_drawn);
    // Compares with what was last painted, not with the previous step, so steps that fall between
    // two paints still mark everything that differs from the screen.
    if (pixels != m_paintedPixels)
        update(rowsBetween(pixels, m_paintedPixels));
}

void VerticalVu::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF clip(0, 0, width(), clipLightHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(clipping() ? theme.meterRed : theme.meterTrack);
    p.drawRoundedRect(clip, 2, 2);

    const QRectF r = barRect();
    QPainterPath track;
    track.addRoundedRect(r, 4, 4);
    p.fillPath(track, theme.meterTrack);
    p.setClipPath(track);
    m_paintedPixels = litPixels(m_drawn);
    const qreal lit = m_paintedPixels / devicePixelRatioF();
    if (lit > 0) {
        // The meters' zones, fixed on the scale: teal to -18 dBFS, amber to -6, red above.
        const QRectF bar(r.left(), r.bottom() - lit, r.width(), lit);
        // The gradient spans the whole bar, not the lit part, so a colour stays at its height as
        // the level moves. The paired stops 0.001 apart make sharp edges between zones.
        QLinearGradient shade(r.bottomLeft(), r.topLeft());
        const double amber = meterPosition(-18);
        const double red = meterPosition(-6);
        shade.setColorAt(0.0, theme.accent);
        shade.setColorAt(amber - 0.001, theme.meterTeal);
        shade.setColorAt(amber, theme.meterAmber);
        shade.setColorAt(red - 0.001, theme.meterAmber);
        shade.setColorAt(red, theme.meterRed);
        shade.setColorAt(1.0, theme.meterRed);
        p.setOpacity(m_dimmed ? meterDimmedOpacity : 1.0);
        p.fillRect(bar, shade);
        p.setOpacity(1);
    }
    if (m_held > 0) {
        // Whole rows keep the line crisp, and the limit at the top keeps a full-scale line inside
        // the bar.
        const qreal y = std::round(std::max(r.top(), r.bottom() - m_held * r.height()));
        p.fillRect(QRectF(r.left(), y, r.width(), 2), m_held >= clipLevel ? theme.meterRed : theme.text);
    }
}

// ----- LoudnessGauge -----

static const QString kTip = QStringLiteral("How loud listeners hear the stream (LUFS): NOW is the last 3 seconds, "
                                          "AVG the whole broadcast. About −16 suits speech. PEAK lights when the "
                                          "limiter holds the loudest moments back.");

LoudnessGauge::LoudnessGauge(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loudness-gauge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setToolTip(kTip);
    m_peakTimer.setSingleShot(true);
    m_peakTimer.setInterval(peakHoldMs);
    connect(&m_peakTimer, &QTimer::timeout, this, [this] { update(peakLight().toAlignedRect()); });
}

namespace {
constexpr qreal kNowTop = 26;
constexpr int kNowSize = 13;
constexpr qreal kAvgTop = 62;
constexpr int kAvgSize = 11;
} // namespace

QRectF LoudnessGauge::peakLight() const
{
    return {0, 0, qreal(width()), 16};
}

QRectF LoudnessGauge::figureBox(qreal top, int pixelSize) const
{
    // The 12 on top leaves room for the caption. NOW runs from 38 to 57, clear of the AVG caption
    // at 62; AVG runs from 74 to 91, just above the unit at 92.
    return {0, top + 12, qreal(width()), qreal(pixelSize + 6)};
}

QString LoudnessGauge::figureText(std::optional<double> lufs)
{
    if (!lufs)
        return QStringLiteral("—");
    // One decimal; anything quieter than -60 is as good as silence.
    return decibelText(std::max(*lufs, -60.0), 1);
}

// An empty result also means "on target or no reading", which setLoudness relies on. A reading
// exactly kOffTarget away still counts as on target.
QString LoudnessGauge::advice(std::optional<double> shortTerm, double target)
{
    if (!shortTerm || std::abs(*shortTerm - target) <= kOffTarget)
        return {};
    const auto lufs = [](double value) { return decibelText(std::max(value, -60.0)); };
    return QStringLiteral("%1: %2 LUFS, aim %3")
        .arg(*shortTerm < target ? QStringLiteral("Quiet") : QStringLiteral("Loud"), lufs(*shortTerm), lufs(target));
}

void LoudnessGauge::setLoudness(std::optional<double> shortTerm, std::optional<double> integrated, bool atCeiling,
                                double target, std::chrono::steady_clock::time_point now)
{
    // Read before the timer restarts, so that the light is repainted only when it changes.
    const bool wasLit = peakLit();
    if (atCeiling)
        m_peakTimer.start(); // from the last moment at the ceiling
    // The time off target starts at the first reading with advice and is kept while the advice
    // changes, even from quiet to loud. One reading without advice clears it. The tooltip follows
    // at once, but the figure turns amber only after kOffTargetFor.
    const QString advised = advice(shortTerm, target);
    if (advised.isEmpty())
        m_offSince.reset();
    else if (!m_offSince)
        m_offSince = now;
    const bool off = m_offSince && now - *m_offSince >= kOffTargetFor;
    if (advised != m_advice) {
        m_advice = advised;
        setToolTip(kTip + (advised.isEmpty() ? QString() : QStringLiteral("\n\n") + advised));
    }
    if (wasLit != peakLit())
        update(peakLight().toAlignedRect());
    // Compares the texts, so changes lost in rounding cost no repaint. The members must be
    // overwritten only after these checks.
    if (figureText(shortTerm) != figureText(m_shortTerm) || off != m_offTarget)
        update(figureBox(kNowTop, kNowSize).toAlignedRect());
    if (figureText(integrated) != figureText(m_integrated))
        update(figureBox(kAvgTop, kAvgSize).toAlignedRect());
    m_shortTerm = shortTerm;
    m_integrated = integrated;
    m_offTarget = off;
}

void LoudnessGauge::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();

    const QRectF light = peakLight();
    p.setPen(Qt::NoPen);
    p.setBrush(peakLit() ? theme.meterRed : theme.meterTrack);
    p.drawRoundedRect(light, 4, 4);
    p.setFont(desk::sizedFont(font(), 9, QFont::Bold));
    p.setPen(peakLit() ? theme.text : theme.muted);
    p.drawText(light, Qt::AlignCenter, QStringLiteral("PEAK"));

    const auto figure = [&](qreal top, const QString &caption, std::optional<double> lufs, int size, bool warn) {
        p.setFont(desk::sizedFont(font(), 9, QFont::DemiBold));
        p.setPen(theme.muted);
        p.drawText(QRectF(0, top, w, 12), Qt::AlignHCenter | Qt::AlignTop, caption);
        p.setFont(desk::sizedFont(font(), size, QFont::Bold));
        // The warning colour comes first; otherwise a missing reading's dash is muted and a real
        // figure bright.
        p.setPen(warn ? theme.meterAmber : lufs ? theme.text : theme.muted);
        p.drawText(figureBox(top, size), Qt::AlignHCenter | Qt::AlignTop, figureText(lufs));
    };
    figure(kNowTop, QStringLiteral("NOW"), m_shortTerm, kNowSize, m_offTarget);
    figure(kAvgTop, QStringLiteral("AVG"), m_integrated, kAvgSize, false);
    p.setFont(desk::sizedFont(font(), 9, QFont::DemiBold));
    p.setPen(theme.muted);
    p.drawText(QRectF(0, 92, w, 12), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("LUFS"));
}

// ----- MeterFigure -----

MeterFigure::MeterFigure(const QString &widest, QWidget *parent)
    : QWidget(parent)
    , m_widest(widest)
{
    reserve();
}

void MeterFigure::reserve()
{
    // Fixed both ways: a new text then asks no layout for room.
    setFixedSize(fontMetrics().horizontalAdvance(m_widest) + 4, fontMetrics().height());
}

void MeterFigure::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The text is painted by hand, so assistive tools learn it through the accessible name.
    setAccessibleName(text);
    update();
}

void MeterFigure::changeEvent(QEvent *event)
{
    // The reserved size was measured in the old font and must be taken again.
    if (event->type() == QEvent::FontChange)
        reserve();
    QWidget::changeEvent(event);
}

void MeterFigure::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(StudioTheme::dark().muted);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace korvel
