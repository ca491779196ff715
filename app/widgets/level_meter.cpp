/*
 * Draws a level as a row of bars that grow taller to the right, with a glow under the lit ones and
 * a separate peak bar. setLevel() turns level and peak into counts of bars and starts a move to
 * new target bars only when a count changes. drawAt() blends m_from and m_to into m_drawn and asks
 * for a repaint of what changed, and paintEvent() takes heights, colours and glow strength from
 * m_drawn. The glows are blurred images cached per bar and dropped on resize.
 */
#include "widgets/level_meter.h"

#include "broadcast/mixer_bridge.h"
#include "theme/studio_theme.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

// Room around the row for the glow, which would otherwise be cut at the widget's edge.
constexpr qreal kPadX = 6;
constexpr qreal kPadY = 8;
// How far the glow reaches beyond its bar (three box passes of radius 4: a blur of about 8).
constexpr int kGlowReach = 12;
constexpr int kGlowBox = 4;
constexpr qreal kGlowOpacity = 0.35;
constexpr qreal kLitOpacity = 0.95;

// One box pass along a line of premultiplied pixels; outside the image counts as transparent.
void boxPass(quint32 *first, int count, int stride, int r, QList<quint32> &line)
{
    // The line is copied first, because results are written over pixels that are still to be read.
    for (int i = 0; i < count; ++i)
        line[i] = first[i * stride];
    int sum[4] = {0, 0, 0, 0};
    const auto add = [&sum](quint32 px, int sign) {
        for (int c = 0; c < 4; ++c)
            sum[c] += sign * int((px >> (8 * c)) & 0xFF);
    };
    for (int i = 0; i <= r && i < count; ++i)
        add(line[i], 1);
    // The divisor stays the full window even at the ends, which is what makes outside pixels count
    // as transparent. With r = 4, a lone 255 at index 0 gives 255 / 9 = 28 at indexes 0 to 4 and 0
    // after that.
    const int window = 2 * r + 1;
    for (int i = 0; i < count; ++i) {
        quint32 px = 0;
        for (int c = 0; c < 4; ++c)
            px |= quint32(sum[c] / window) << (8 * c);
        first[i * stride] = px;
        if (i - r >= 0)
            add(line[i - r], -1);
        if (i + r + 1 < count)
            add(line[i + r + 1], 1);
    }
}

// Three box passes each way approximate a Gaussian closely enough for a glow.
void blur(QImage &image, int r)
{
    const int w = image.width();
    const int h = image.height();
    QList<quint32> line(std::max(w, h));
    auto *bits = reinterpret_cast<quint32 *>(image.bits());
    // Pixels are handled as 32-bit units, so the image must have a 32-bit format; the stride
    // counts pixels, not bytes.
    const int stride = int(image.bytesPerLine() / 4);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            boxPass(bits + y * stride, w, 1, r, line);
        for (int x = 0; x < w; ++x)
            boxPass(bits + x, h, stride, r, line);
    }
}

} // namespace

int meterLitCount(double value, int bars)
{
    if (!(value > 0) || bars <= 0) // NaN lights nothing
        return 0;
    if (value >= 1)
        return bars;
    return std::clamp(int(std::ceil(value * bars)), 0, bars);
}

MeterZone meterZone(int bar, int bars)
{
    // The peak in dBFS at the bar's lower edge, where it starts to light.
    const double lowest = meterDb(double(bar) / std::max(1, bars));
    // Highest zone first, since a bar at -6 or above would pass the amber test too.
    if (lowest >= -6)
        return MeterZone::red;
    if (lowest >= -18)
        return MeterZone::amber;
    return MeterZone::teal;
}

QString meterTip(double level)
{
    const QString now = level > 0 ? QStringLiteral("Peak %1 dBFS").arg(decibelText(meterDb(level)))
                                  : QStringLiteral("Silent");
    return now + QStringLiteral(". The meter spans −60 to 0 dBFS: teal for speech and music, amber from −18, "
                                "red from −6, where it nears distortion.");
}

QString decibelText(double value, int decimals)
{
    // Rounded first, so that a level just under zero reads 0, not −0.
    const double scale = std::pow(10.0, decimals);
    // With one decimal, -0.04 becomes round(-0.4) / 10, a negative zero, which equals 0 and is
    // replaced by a plain 0.0 on the next line.
    const double rounded = std::round(value * scale) / scale;
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', decimals).replace(QLatin1Char('-'), QChar(0x2212));
}

LevelMeter::LevelMeter(int barCount, qreal rowHeight, QWidget *parent)
    : QWidget(parent)
    , EasedMove(this, animationMs)
    , m_barCount(std::max(1, barCount))
    , m_rowHeight(rowHeight)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_rowHeight + 2 * kPadY)));
    // All three lists start with the same length and content, so nothing moves before the first
    // change of level and drawAt() can index them alike.
    m_to = targetBars();
    m_from = m_to;
    m_drawn = m_to;
}

QColor LevelMeter::zoneColour(int bar) const
{
    const StudioTheme &theme = StudioTheme::dark();
    switch (meterZone(bar, m_barCount)) {
    case MeterZone::red:
        return theme.meterRed;
    case MeterZone::amber:
        return theme.meterAmber;
    case MeterZone::teal:
        break;
    }
    return theme.meterTeal;
}

// Scaled from the desk's row of 18: lit bars rise from 4 to 16, dark ones are 3.
qreal LevelMeter::litHeight(int bar) const
{
    // In a row of 18 with 12 bars, the first lit bar is 1 + 4 = 5 high and the last 12 + 4 = 16.
    return (bar + 1.0) / m_barCount * (m_rowHeight * 12 / 18) + m_rowHeight * 4 / 18;
}

qreal LevelMeter::darkHeight() const
{
    return m_rowHeight * 3 / 18;
}

qreal LevelMeter::barWidth() const
{
    const qreal available = width() - 2 * kPadX;
    return std::max<qreal>(1, (available - gap * (m_barCount - 1)) / m_barCount);
}

qreal LevelMeter::barX(int bar) const
{
    return kPadX + bar * (barWidth() + gap);
}

qreal LevelMeter::baseline() const
{
    // The row is centred in the height: 34 px with a row of 18 puts the baseline at 26, leaving 8
    // px below it for the glow.
    return (height() + m_rowHeight) / 2;
}

QRectF LevelMeter::litBarRect(int bar) const
{
    const qreal h = litHeight(bar);
    return {barX(bar), baseline() - h, barWidth(), h};
}

QRectF LevelMeter::darkBarRect(int bar) const
{
    const qreal h = darkHeight();
    return {barX(bar), baseline() - h, barWidth(), h};
}

QList<LevelMeter::Bar> LevelMeter::targetBars() const
{
    QList<Bar> bars(m_barCount);
    for (int i = 0; i < m_barCount; ++i) {
        const bool lit = i < m_lit;
        // m_peak is a count, so the peak bar has index m_peak - 1 and 0 means none. With 5 lit and
        // a peak of 8, bars 0 to 4 are lit and glow, bar 7 is lit without a glow, and the rest
        // stay dark.
        const bool peak = m_peak == i + 1;
        Bar &b = bars[i];
        if (lit || peak) {
            b.height = litHeight(i);
            b.colour = zoneColour(i);
            b.colour.setAlphaF(peak ? 1.0f : float(kLitOpacity));
            b.glow = lit ? 1 : 0;
        } else {
            b.height = darkHeight();
            b.colour = StudioTheme::dark().meterTrack;
        }
    }
    return bars;
}

void LevelMeter::setDimmed(bool dimmed)
{
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

bool LevelMeter::event(QEvent *event)
{
    // Worded when asked, not on every level.
    if (event->type() == QEvent::ToolTip) {
        const QString named = toolTip().isEmpty() ? QString() : toolTip() + QStringLiteral(". ");
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), named + meterTip(m_level), this);
        return true;
    }
    return QWidget::event(event);
}

void LevelMeter::setLevel(double level, double peak)
{
    // Stored before the early return, so the tooltip tells the exact level even while no bar
    // changes.
    m_level = level;
    const int lit = meterLitCount(level, m_barCount);
    const int top = meterLitCount(peak, m_barCount);
    if (lit == m_lit && top == m_peak)
        return;
    m_lit = lit;
    m_peak = top;
    m_to = targetBars();
    moveToTarget();
}

void LevelMeter::drawAt(qreal t)
{
    QRect dirty;
    for (int i = 0; i < m_barCount; ++i) {
        Bar next;
        if (t >= 1) {
            next = m_to[i];
        } else {
            next.height = m_from[i].height + (m_to[i].height - m_from[i].height) * t;
            next.colour = blendColour(m_from[i].colour, m_to[i].colour, t);
            next.glow = m_from[i].glow + (m_to[i].glow - m_from[i].glow) * t;
        }
        if (next == m_drawn[i])
            continue;
        m_drawn[i] = next;
        dirty |= columnRect(i);
    }
    if (!dirty.isEmpty())
        update(dirty);
}

// Widened by the glow's reach, since a bar's glow lies over its neighbours' space. drawAt() and
// paintEvent() both use it, so a neighbour whose glow enters a repainted area is drawn again.
QRect LevelMeter::columnRect(int bar) const
{
    const qreal x = barX(bar);
    return QRectF(x - kGlowReach, 0, barWidth() + 2 * kGlowReach, height()).toAlignedRect() & rect();
}

// The reference points into m_glow and holds only until the cache is next cleared. A sprite has
// the bar's full lit height, whatever height the moving bar has just now.
const QImage &LevelMeter::glowSprite(int bar)
{
    const qreal ratio = devicePixelRatioF();
    if (m_glowWidth != barWidth() || m_glowRatio != ratio) {
        m_glow.clear();
        m_glow.resize(m_barCount);
        m_glowWidth = barWidth();
        m_glowRatio = ratio;
    }
    QImage &sprite = m_glow[bar];
    if (sprite.isNull()) {
        const QSizeF shape = litBarRect(bar).size();
        const QSizeF size(shape.width() + 2 * kGlowReach, shape.height() + 2 * kGlowReach);
        sprite = QImage((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        {
            QPainter p(&sprite);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(ratio, ratio);
            p.setPen(Qt::NoPen);
            p.setBrush(zoneColour(bar));
            p.drawRoundedRect(QRectF(QPointF(kGlowReach, kGlowReach), shape), radius, radius);
        }
        // Runs after the inner painter has ended, as blur() writes to the pixels directly. The
        // radius is in device pixels: 4 * 1.5 = 6 at a ratio of 1.5.
        blur(sprite, std::max(1, int(std::lround(kGlowBox * ratio))));
        sprite.setDevicePixelRatio(ratio);
    }
    return sprite;
}

void LevelMeter::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area = event->rect();
    const qreal strength = m_dimmed ? meterDimmedOpacity : 1.0;
    // Glows go first, in a loop of their own, so that none falls over a neighbouring bar.
    for (int i = 0; i < m_barCount; ++i) {
        if (m_drawn[i].glow <= 0 || !columnRect(i).intersects(area))
            continue;
        p.setOpacity(kGlowOpacity * m_drawn[i].glow * strength);
        p.drawImage(litBarRect(i).topLeft() - QPointF(kGlowReach, kGlowReach), glowSprite(i));
    }
    p.setOpacity(strength);
    p.setPen(Qt::NoPen);
    const qreal w = barWidth();
    for (int i = 0; i < m_barCount; ++i) {
        if (!columnRect(i).intersects(area))
            continue;
        const Bar &b = m_drawn[i];
        const QRectF r(barX(i), baseline() - b.height, w, b.height);
        const qreal corner = std::min({radius, w / 2, b.height / 2});
        p.setBrush(b.colour);
        p.drawRoundedRect(r, corner, corner);
    }
}

void LevelMeter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_glow.clear(); // bar widths changed
    // A bar is at least 1 wide, so -1 makes the next glowSprite() size the cache again. This
    // matters when only the height changed: the list is empty now, yet the old width would still
    // match.
    m_glowWidth = -1;
}

QSize LevelMeter::sizeHint() const
{
    return {int(2 * kPadX + gap * (m_barCount - 1) + 6 * m_barCount), height()};
}

QSize LevelMeter::minimumSizeHint() const
{
    return {int(2 * kPadX + gap * (m_barCount - 1) + 2 * m_barCount), height()};
}

} // namespace korvel
