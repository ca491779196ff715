#pragma once

#include "widgets/animation_clock.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

namespace korvel {

// Bars a value lights on a meter of `bars` bars: value × bars rounded up, clamped to
// 0..bars (so any signal at all lights the first bar). The peak bar uses the same count.
int meterLitCount(double value, int bars);

enum class MeterZone { teal, amber, red };
// The broadcast convention on the meters' -60..0 dBFS: teal up to -18 dBFS, amber up to
// -6, red above. A bar takes the zone of the quietest peak that lights it: 0–19 teal,
// 20–25 amber and 26–27 red on the desk's 28 bars.
MeterZone meterZone(int bar, int bars);

// What a meter's tooltip says of a place on it (`meterPosition`): its peak in dBFS and
// what the colours mean.
QString meterTip(double level);

// A level as the desk writes it: rounded to `decimals`, with a true minus sign.
QString decibelText(double value, int decimals = 0);

// How strongly a muted strip's meter is drawn, faint beside the live ones.
constexpr qreal meterDimmedOpacity = 0.35;

// A horizontal row of bars lighting from the left, in three zones, with the peak bar at
// full strength. Each bar eases to its new height and colour over animationMs.
class LevelMeter : public QWidget, public EasedMove
{
    Q_OBJECT
public:
    static constexpr int animationMs = 60;
    static constexpr qreal gap = 3;
    static constexpr qreal radius = 3;

    explicit LevelMeter(int barCount = 28, qreal rowHeight = 18, QWidget *parent = nullptr);

    // Only stores the target; the shared clock animates and repaints what moved.
    void setLevel(double level, double peak);
    void setLevel(double level) { setLevel(level, level); }
    // Faint: the level of a muted strip, before its mute.
    void setDimmed(bool dimmed);
    bool dimmed() const { return m_dimmed; }

    int barCount() const { return m_barCount; }
    int litCount() const { return m_lit; }
    int peakCount() const { return m_peak; }
    // Where bar `bar` stands when lit, in widget coordinates.
    QRectF litBarRect(int bar) const;
    // Where a bar stands when dark.
    QRectF darkBarRect(int bar) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void startFromDrawn() override { m_from = m_drawn; }
    void drawAt(qreal t) override;

private:
    struct Bar {
        qreal height = 0;
        QColor colour;
        qreal glow = 0; // 0..1 of the glow's full strength
        bool operator==(const Bar &) const = default;
    };

    QColor zoneColour(int bar) const;
    qreal litHeight(int bar) const;
    qreal darkHeight() const;
    qreal barWidth() const;
    qreal barX(int bar) const;
    qreal baseline() const;
    QList<Bar> targetBars() const;
    QRect columnRect(int bar) const;
    const QImage &glowSprite(int bar);

    const int m_barCount;
    const qreal m_rowHeight;
    int m_lit = 0;
    int m_peak = 0;
    double m_level = 0;
    bool m_dimmed = false;
    QList<Bar> m_from;
    QList<Bar> m_to;
    QList<Bar> m_drawn;
    // Blurred lit-bar shapes, one per bar; rebuilt when the bar width or pixel ratio changes.
    QList<QImage> m_glow;
    qreal m_glowWidth = -1;
    qreal m_glowRatio = 0;
};

} // namespace korvel
