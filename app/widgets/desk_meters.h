#pragma once

#include "widgets/animation_clock.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace korvel {

// An upright level bar; levels are only stored, the shared clock repaints the stretch of bar
// that moved once the lit height moves by a device pixel. A line holds the loudest level for
// holdMs; the clip light at the top lights when the level reaches full scale and stays lit
// for clipMs.
class VerticalVu : public QWidget, public EasedMove
{
    Q_OBJECT
public:
    static constexpr int barWidth = 14;
    static constexpr int animationMs = 60;
    static constexpr int holdMs = 1500;
    static constexpr int clipMs = 3000;
    // A tenth of a decibel under full scale, on the meters' -60..0 dBFS.
    static constexpr double clipLevel = 1 - 0.1 / 60;
    static constexpr int clipLightHeight = 6;
    static constexpr int clipGap = 3;

    explicit VerticalVu(QWidget *parent = nullptr);
    void setLevel(double level);
    double level() const { return m_target; }
    // Faint: the level of a muted strip, before its mute.
    void setDimmed(bool dimmed);
    bool dimmed() const { return m_dimmed; }
    double held() const { return m_held; }
    bool clipping() const { return m_clipTimer.isActive(); }
    // Where the bar (below the clip light) is drawn.
    QRectF barRect() const;

    QSize sizeHint() const override { return {barWidth, 120}; }
    QSize minimumSizeHint() const override { return {barWidth, 40}; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void startFromDrawn() override { m_from = m_drawn; }
    void drawAt(qreal t) override;

private:
    int litPixels(double level) const;
    // The rows between two lit heights, in widget coordinates.
    QRect rowsBetween(int pixels, int otherPixels) const;

    double m_target = 0;
    double m_from = 0;
    double m_drawn = 0;
    int m_paintedPixels = 0;
    double m_held = 0;
    bool m_dimmed = false;
    QTimer m_holdTimer;
    QTimer m_clipTimer;
};

// The program's loudness beside the master's level bar: the last 3 seconds' figure large, the
// figure since going live under it, and a PEAK light while the limiter holds the program at
// its ceiling. Each part repaints alone when what it shows changes.
class LoudnessGauge : public QWidget
{
    Q_OBJECT
public:
    static constexpr int gaugeWidth = 46;
    static constexpr int peakHoldMs = 1500;

    explicit LoudnessGauge(QWidget *parent = nullptr);
    // `target`: the loudness the program aims at (LUFS); `now` when the figures were taken.
    void setLoudness(std::optional<double> shortTerm, std::optional<double> integrated, bool atCeiling,
                     double target = -16, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    bool peakLit() const { return m_peakTimer.isActive(); }
    // The last 3 s have stood more than `kOffTarget` from the aim for `kOffTargetFor`: the
    // figure turns amber.
    bool offTarget() const { return m_offTarget; }
    static constexpr double kOffTarget = 4;
    static constexpr std::chrono::seconds kOffTargetFor{10};
    // "Quiet: −27 LUFS, aim −16" when more than `kOffTarget` away; empty otherwise.
    static QString advice(std::optional<double> shortTerm, double target);
    // "−16.2", or a dash while there is nothing to measure.
    static QString figureText(std::optional<double> lufs);

    QSize sizeHint() const override { return {gaugeWidth, 120}; }
    QSize minimumSizeHint() const override { return {gaugeWidth, 84}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF peakLight() const;
    // Where a figure is written whose caption stands at `top`.
    QRectF figureBox(qreal top, int pixelSize) const;

    std::optional<double> m_shortTerm;
    std::optional<double> m_integrated;
    QTimer m_peakTimer;
    std::optional<std::chrono::steady_clock::time_point> m_offSince; // while away from the aim
    bool m_offTarget = false;
    QString m_advice;
};

// A figure that changes many times a second (a loudness reading), painted in a box fixed at
// the size of the widest it shows: a new figure repaints the box and never moves, nor lays
// out, anything beside it.
class MeterFigure : public QWidget
{
    Q_OBJECT
public:
    MeterFigure(const QString &widest, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void reserve();

    QString m_widest;
    QString m_text;
};

} // namespace korvel
