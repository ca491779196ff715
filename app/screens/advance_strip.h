#pragma once

#include "widgets/meter_feed.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace korvel {

class ElidedLabel;
class LevelMeter;
class MeterFigure;
class Pad;

// The strip's state; its meters read the engine's tap (`setMeterTap`).
struct AdvanceStripInputs {
    bool micMuted = false;
    bool micSpeechMuted = false; // someone speaks into the muted mic: M flashes
    bool busy = false, onAir = false, resumePending = false;
    QString goLiveBlocker; // why Go live is not offered; empty when it is
    QString clock; // how long the broadcast runs ("12:34")
    QString message;
    bool error = false;
    bool operator==(const AdvanceStripInputs &) const = default;
};

struct AdvanceStripCallbacks {
    std::function<void()> onMicMute, onGoLive, onPause, onEnd;
};

// What the operator needs through a sermon spent in the Advance workspace: the mic's M and
// level, the program's level and loudness, Pause or Resume and End, the on-air clock and
// the status line, in one row above the board.
class AdvanceStrip : public QWidget
{
    Q_OBJECT
public:
    explicit AdvanceStrip(AdvanceStripCallbacks callbacks, QWidget *parent = nullptr);
    void setInputs(const AdvanceStripInputs &inputs);
    // As the desk's: the meters read the tap at the paint clock, woken by new levels.
    void setMeterTap(const MeterTap *tap) { m_feed.setTap(tap); }
    void wakeMeters() { m_feed.wake(); }
    void showMeters(const MeterReadings &readings);

protected:
    void showEvent(QShowEvent *event) override;

private:
    AdvanceStripCallbacks m_callbacks;
    AdvanceStripInputs m_inputs;
    MeterFeed m_feed;
    MeterReadings m_readings;
    Pad *m_mute;
    LevelMeter *m_mic;
    LevelMeter *m_program;
    MeterFigure *m_loudness;
    QPushButton *m_main;
    QPushButton *m_end;
    QLabel *m_clock;
    ElidedLabel *m_message;
};

} // namespace korvel
