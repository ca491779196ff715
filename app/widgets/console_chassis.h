#pragma once

#include "services/mixer_bridge.h"
#include "widgets/animation_clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QPushButton;

namespace korvel {

class LevelMeter;
class _MasterFooter;
class _MicSourceFooter;
class _StaticFooter;

// The fader law: linear in decibels from −60 dB at the bottom to +6 dB at the top, so unity
// sits at 60/66 of the travel; the last 0.1 % of travel and gains up to 0.0001 are silence.
double _gainToFader(double gain);
double _faderToGain(double position);

struct ChassisInputs {
    double micLevel = 0, playlistLevel = 0, masterLevel = 0;
    double micGain = 1, playlistGain = 1, masterGain = 1;
    bool micMuted = false, playlistMuted = false, micCued = false, playlistCued = false;
    QList<AudioInputDevice> inputs;
    std::optional<QString> selectedInputId;
    bool micArmed = false;
    bool busy = false;
    int queuedCount = 0;
    bool masterMono = false;
    QList<AudioInputDevice> outputs;
    std::optional<QString> selectedOutputId;
    bool showAllowMic = false;
    bool operator==(const ChassisInputs &) const = default;
};

struct ChassisCallbacks {
    std::function<void(double)> onMicGain, onPlaylistGain, onMasterGain;
    std::function<void()> onMicMute, onPlaylistMute, onMicCue, onPlaylistCue;
    std::function<void(QString)> onSelectMic;
    std::function<void()> onEnableMic;
    std::function<void(bool)> onMonoChanged;
    std::function<void(QString)> onSelectOutput;
    std::function<void()> onReloadDevices;
};

// The fader cap, painted by the fader that owns it.
class _CapFaderThumb
{
public:
    static constexpr qreal alongTrack = 14;
    static constexpr qreal acrossTrack = 28;
    // On an upright track: across is the width.
    static QSizeF preferredSize() { return {acrossTrack, alongTrack}; }
    static void paint(QPainter &painter, const QRectF &cap, bool pressed);
};

// An upright fader in decibels with its scale marks at the left. Its position always shows
// the owner's gain: an operator's move only reports the new gain, and a drag is left alone
// until it ends.
class _DbFader : public QSlider
{
    Q_OBJECT
public:
    static constexpr int steps = 10000;

    explicit _DbFader(std::function<void(double)> onGain, QWidget *parent = nullptr);

    void setGain(double gain);
    double gain() const { return m_gain; }
    QRectF thumbRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showGain();
    qreal trackX() const;
    qreal travelTop() const;
    qreal travel() const;
    int valueAt(qreal thumbCentreY) const;

    std::function<void(double)> m_onGain;
    double m_gain = 1;
    bool m_showing = false;
    bool m_keyboardFocus = false;
    qreal m_grab = 0;
};

// An upright level bar; levels are only stored, the shared clock repaints when the lit
// height moves by a device pixel.
class _VerticalVu : public QWidget, public AnimationClock::Client
{
    Q_OBJECT
public:
    static constexpr int barWidth = 14;
    static constexpr int animationMs = 60;

    explicit _VerticalVu(QWidget *parent = nullptr);
    void setLevel(double level);
    double level() const { return m_target; }

    QSize sizeHint() const override { return {barWidth, 120}; }
    QSize minimumSizeHint() const override { return {barWidth, 40}; }
    bool advance(qint64 now) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int litPixels(double level) const;

    double m_target = 0;
    double m_from = 0;
    double m_drawn = 0;
    int m_paintedPixels = 0;
    qint64 m_start = 0;
};

// A tappable label; it shows `active` but never changes it itself.
class _Pad : public QAbstractButton, public AnimationClock::Client
{
    Q_OBJECT
public:
    static constexpr int padHeight = 26;
    static constexpr int animationMs = 160;

    _Pad(const QString &label, const QColor &accent, std::function<void()> onTap, QWidget *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return m_active; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool advance(qint64 now) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QColor m_accent;
    bool m_keyboardFocus = false;
    bool m_active = false;
    qreal m_mix = 0; // 0 inactive … 1 active, as drawn
    qreal m_fromMix = 0;
    qint64 m_start = 0;
};

// Text painted in a fixed size and colour, so the application's style sheet cannot change it.
class _DeskText : public QWidget
{
    Q_OBJECT
public:
    _DeskText(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent = nullptr);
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

// One channel: label and pads, fader and level bar, footer.
class _Strip : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(double)> onGain;
        std::function<void()> onMute, onCue;
    };

    _Strip(const QString &label, bool showCue, bool showM, bool master, Callbacks callbacks, QWidget *footer,
           QWidget *parent = nullptr);

    void setLevel(double level);
    void setGain(double gain);
    void setMuted(bool muted);
    void setCued(bool cued);

    _DeskText *label() const { return m_label; }
    _DbFader *fader() const { return m_fader; }
    _VerticalVu *vu() const { return m_vu; }
    _Pad *cuePad() const { return m_cue; }
    _Pad *mutePad() const { return m_mute; }
    QWidget *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_master;
    _DeskText *m_label = nullptr;
    _Pad *m_cue = nullptr;
    _Pad *m_mute = nullptr;
    _DbFader *m_fader = nullptr;
    _VerticalVu *m_vu = nullptr;
    QWidget *m_footer = nullptr;
};

// The mixing desk: a header with the mic meter and the permission button, then the Mic,
// Playlist and Master strips. It draws its inputs and reports actions; it holds no state.
class ConsoleChassis : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleChassis(ChassisCallbacks callbacks, QWidget *parent = nullptr);

    // Cheap enough for every level report: only what differs from the last inputs is touched.
    void setInputs(const ChassisInputs &inputs);
    const ChassisInputs &inputs() const { return m_inputs; }

    LevelMeter *meter() const { return m_meter; }
    _Strip *micStrip() const { return m_mic; }
    _Strip *playlistStrip() const { return m_playlist; }
    _Strip *masterStrip() const { return m_master; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChassisCallbacks m_callbacks;
    ChassisInputs m_inputs;
    bool m_shown = false;

    LevelMeter *m_meter = nullptr;
    QPushButton *m_allowMic = nullptr;
    _MicSourceFooter *m_micFooter = nullptr;
    _StaticFooter *m_queueFooter = nullptr;
    _MasterFooter *m_masterFooter = nullptr;
    _Strip *m_mic = nullptr;
    _Strip *m_playlist = nullptr;
    _Strip *m_master = nullptr;
};

} // namespace korvel
