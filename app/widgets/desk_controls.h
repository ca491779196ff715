#pragma once

#include "widgets/animation_clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QFocusEvent;
class QPainter;

namespace korvel {

// The fader law: linear in decibels from −60 dB at the bottom to +6 dB at the top, so unity
// sits at 60/66 of the travel; the last 0.1 % of travel and gains up to 0.0001 are silence.
double _gainToFader(double gain);
double _faderToGain(double position);
// A gain in decibels, −∞ for silence; and back (−∞ and anything at or below −60 dB are 0).
double gainToDb(double gain);
double dbToGain(double db);
// "+2.5 dB", "0.0 dB", "−12.0 dB", "−∞ dB".
QString dbText(double gain);

// Desk drawing helpers shared by the chassis and its controls.
namespace desk {
QColor withAlpha(QColor colour, qreal alpha);
// Focus is drawn only when the keyboard brought it, not after every click.
bool byKeyboard(const QFocusEvent *event);
QFont sizedFont(const QFont &base, int pixelSize, int weight, qreal letterSpacing = 0);
} // namespace desk

// The fader cap, painted by the fader that owns it.
class CapFaderThumb
{
public:
    static constexpr qreal alongTrack = 14;
    static constexpr qreal acrossTrack = 28;
    // On an upright track: across is the width.
    static QSizeF preferredSize() { return {acrossTrack, alongTrack}; }
    static void paint(QPainter &painter, const QRectF &cap, bool pressed);
};

// An upright fader in decibels with its scale marks at the left, each at its own
// decibels on the fader's law. Its position always shows the owner's gain: an operator's
// move only reports the new gain, and a drag is left alone until it ends. While it is
// dragged, hovered or in keyboard focus the cap shows its decibels; a double-click returns
// it to unity; the arrow keys and the wheel move it 0.5 dB a step (0.1 dB with Shift).
class DbFader : public QSlider
{
    Q_OBJECT
public:
    static constexpr int steps = 10000;
    static constexpr double stepDb = 0.5;
    static constexpr double fineStepDb = 0.1;

    struct Mark {
        QString text;
        double db; // −∞ for the bottom mark
    };
    static const QList<Mark> &marks();

    explicit DbFader(std::function<void(double)> onGain, QWidget *parent = nullptr);

    void setGain(double gain);
    double gain() const { return m_gain; }
    QRectF thumbRect() const;
    // Where the scale draws mark `index`, and the gain of the cap centred at height `y`.
    qreal markY(int index) const;
    double gainAt(qreal y) const;
    bool showsReadout() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showGain();
    // Moves by `db` from the gain shown (from the bottom of the scale when silent).
    void stepBy(double db);
    void paintReadout(QPainter &p, const QRectF &thumb);
    qreal trackX() const;
    qreal travelTop() const;
    qreal travel() const;
    int valueAt(qreal thumbCentreY) const;

    std::function<void(double)> m_onGain;
    double m_gain = 1;
    bool m_showing = false;
    bool m_keyboardFocus = false;
    bool m_hovered = false;
    qreal m_grab = 0;
};

// A tappable label; it shows `active` but never changes it itself.
class Pad : public QAbstractButton, public EasedMove
{
    Q_OBJECT
public:
    static constexpr int padHeight = 26;
    static constexpr int animationMs = 160;

    Pad(const QString &label, const QColor &accent, std::function<void()> onTap, QWidget *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Calls for the operator's hand: the pad flashes until told to stop.
    void setBlinking(bool blinking);
    bool isBlinking() const { return m_blink.isActive(); }
    // Lit, a solid pad is filled with its colour (REC), not tinted like M and CUE.
    void setSolid(bool solid)
    {
        m_solid = solid;
        update();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void startFromDrawn() override { m_fromMix = m_mix; }
    void drawAt(qreal t) override;

private:
    QColor m_accent;
    bool m_keyboardFocus = false;
    bool m_active = false;
    bool m_solid = false;
    qreal m_mix = 0; // 0 inactive … 1 active, as drawn
    qreal m_fromMix = 0;
    QTimer m_blink;
    bool m_blinkDark = false;
};

// Text painted in a fixed size and colour, so the application's style sheet cannot change it.
class DeskText : public QWidget
{
    Q_OBJECT
public:
    DeskText(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;

    QString m_text;
    int m_pixelSize;
    int m_weight;
    QColor m_colour;
};

} // namespace korvel
