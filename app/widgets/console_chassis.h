#pragma once

#include "broadcast/mixer_bridge.h"
#include "widgets/desk_controls.h"
#include "widgets/desk_meters.h"
#include "widgets/meter_feed.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPainter;
class QPushButton;

namespace korvel {

class LevelMeter;
class MasterFooter;
class MicSourceFooter;
class StaticFooter;

// The desk's state; the meters' readings come apart from it (`ConsoleChassis::showMeters`).
struct ChassisInputs {
    VoiceHold micHold = VoiceHold::automatic;
    double micGain = 1, playlistGain = 1, masterGain = 1;
    bool micMuted = false, playlistMuted = false, micCued = false, playlistCued = false;
    bool micLowCut = true, micHumRemoval = true, micNoise = true, micLeveler = true; // the microphone's filters
    bool limiter = true, autoLevel = false; // the program's last stages
    double loudnessTarget = -16; // LUFS, what the program aims at
    QList<AudioInputDevice> inputs;
    std::optional<QString> selectedInputId;
    bool micArmed = false;
    bool busy = false;
    int queuedCount = 0;
    bool masterMono = false;
    QList<AudioInputDevice> outputs;
    std::optional<QString> selectedOutputId;
    bool showAllowMic = false;
    bool recording = false;
    bool recordAvailable = false; // the program runs
    QString recordingClock;       // how long the recording runs ("02:15")
    QString recordingRoom;        // how long its disk holds out ("9 h left")
    bool micSpeechMuted = false;  // someone speaks into the muted mic: its M flashes
    bool operator==(const ChassisInputs &) const = default;
};

struct ChassisCallbacks {
    std::function<void(double)> onMicGain, onPlaylistGain, onMasterGain;
    std::function<void()> onMicMute, onPlaylistMute, onMicCue, onPlaylistCue;
    std::function<void()> onMicLowCut, onMicHum, onMicNoise, onMicLeveler;
    std::function<void(VoiceHold)> onMicHold;
    std::function<void()> onLimiter, onAutoLevel;
    std::function<void(QString)> onSelectMic;
    std::function<void()> onEnableMic;
    std::function<void(bool)> onMonoChanged;
    std::function<void(QString)> onSelectOutput;
    std::function<void()> onReloadDevices;
    std::function<void()> onRecord;
};


// One channel: label and pads, fader and level bar, footer.
class DeskStrip : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(double)> onGain;
        std::function<void()> onMute, onCue;
        std::function<void()> onRecord; // the master's REC pad, when set
    };

    DeskStrip(const QString &label, bool showCue, bool showM, bool master, Callbacks callbacks, QWidget *footer,
           QWidget *parent = nullptr);

    // `dimmed`: a muted strip's level before its mute, shown faintly.
    void setLevel(double level, bool dimmed = false);
    void setGain(double gain);
    void setMuted(bool muted);
    void setCued(bool cued);
    void setRecording(bool recording, bool available, const QString &clock = {});
    // The master's loudness figures.
    LoudnessGauge *loudness() const { return m_loudness; }

    DeskText *label() const { return m_label; }
    DbFader *fader() const { return m_fader; }
    VerticalVu *vu() const { return m_vu; }
    Pad *cuePad() const { return m_cue; }
    Pad *mutePad() const { return m_mute; }
    Pad *recordPad() const { return m_record; }
    // The mic's MUSIC light, ahead of its pads.
    void addLight(Pad *light);
    QWidget *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_master;
    DeskText *m_label = nullptr;
    Pad *m_cue = nullptr;
    Pad *m_mute = nullptr;
    Pad *m_record = nullptr;
    QHBoxLayout *m_header = nullptr;
    DbFader *m_fader = nullptr;
    VerticalVu *m_vu = nullptr;
    LoudnessGauge *m_loudness = nullptr;
    QWidget *m_footer = nullptr;
};

// The mixing desk: a header with the mic meter and the permission button, then the Mic,
// Playlist and Master strips. It draws its inputs and reports actions; it holds no state.
class ConsoleChassis : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleChassis(ChassisCallbacks callbacks, QWidget *parent = nullptr);

    // Only what differs from the last inputs is touched.
    void setInputs(const ChassisInputs &inputs);
    const ChassisInputs &inputs() const { return m_inputs; }
    // The engine's meters, read at the paint clock while they move; the desk's state and
    // layout are not touched for them.
    void setMeterTap(const MeterTap *tap) { m_feed.setTap(tap); }
    // The engine has new levels: the meters read again, from silence too.
    void wakeMeters() { m_feed.wake(); }
    // What the meters show. A cued strip shows what it hears before its fader and mute, as
    // pre-fade listen does on a radio desk; a muted one shows that faintly, so a live mic is
    // never a dark one.
    void showMeters(const MeterReadings &readings);

    LevelMeter *meter() const { return m_meter; }
    DeskStrip *micStrip() const { return m_mic; }
    DeskStrip *playlistStrip() const { return m_playlist; }
    DeskStrip *masterStrip() const { return m_master; }
    Pad *musicLight() const { return m_music; }

    // What the MUSIC light's tooltip says.
    static QString musicLightTip(VoiceHold hold, bool music);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showHoldMenu();

    ChassisCallbacks m_callbacks;
    ChassisInputs m_inputs;
    bool m_shown = false;
    MeterFeed m_feed;
    MeterReadings m_readings;
    std::optional<std::pair<VoiceHold, bool>> m_musicShown; // the hold and the music heard

    LevelMeter *m_meter = nullptr;
    QPushButton *m_allowMic = nullptr;
    MicSourceFooter *m_micFooter = nullptr;
    Pad *m_lowCut = nullptr;
    Pad *m_hum = nullptr;
    Pad *m_noise = nullptr;
    Pad *m_leveler = nullptr;
    Pad *m_music = nullptr;
    StaticFooter *m_queueFooter = nullptr;
    MasterFooter *m_masterFooter = nullptr;
    DeskStrip *m_mic = nullptr;
    DeskStrip *m_playlist = nullptr;
    DeskStrip *m_master = nullptr;
};

} // namespace korvel
