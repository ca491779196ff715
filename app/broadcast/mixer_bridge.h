#pragma once

#include "core/clock.h"
#include "engine/desk_settings.h"
#include "engine/engine_report.h"
#include "engine/link_stats.h"
#include "engine/master_chain.h"
#include "engine/meter_tap.h"
#include "engine/voice_chain.h"
#include "media/speech_recognizer.h"
#include "models/service_records.h"
#include "platform/preferences.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace korvel {

class StudioMixer;

// `reconnecting`: the link was lost while on air; the microphone and the program mix run
// on while a new publication is sought.
enum class MixerPublishState { idle, connecting, connected, reconnecting, failed };

// The desk's meters span -60 to 0 dBFS of peak, as broadcast desks do: a peak's place on
// them, 0 (at -60 dBFS or below, and in digital silence) to 1 (0 dBFS and over).
constexpr double kMeterFloorDb = -60;
double meterPosition(double peakDb);
// The peak in dBFS at a place on the meters.
double meterDb(double position);

// What the desk's meters show: places on the meters (`meterPosition`) after each strip's
// fader and mute and before them, and the program's loudness (LUFS), none before there is
// anything to measure.
struct MeterReadings {
    double master = 0, mic = 0, playlist = 0, micPre = 0, playlistPre = 0;
    bool micMusic = false; // the mic's voice filters step aside for music
    std::optional<double> shortTermLoudness, integratedLoudness;
    bool atCeiling = false; // the limiter's ceiling was reached lately
    bool operator==(const MeterReadings &) const = default;
};
// From any thread: what the engine's meters read now.
MeterReadings readMeters(const MeterTap &tap);

// A track the engine holds.
struct MixerTrack {
    QString id;
    QString title;
    bool ready = false;
    bool playing = false;
    std::optional<double> durationSeconds; // once the file is loaded
    bool operator==(const MixerTrack &) const = default;
};

// An input or output device the engine offers.
struct AudioInputDevice {
    QString deviceId;
    QString label;

    bool operator==(const AudioInputDevice &) const = default;
};

// The one object through which the console observes and drives the mixer engine.
// The engine reports only through its typed reports; this bridge applies them and
// announces every change through changed().
class MixerBridge : public QObject, public SpeechAudioSource
{
    Q_OBJECT
public:
    static inline const QString micDeviceKey = QStringLiteral("studio_desktop.mic_device_id");
    // The microphone's filters, kept per computer: "on"/"off", and "both"/"50"/"60"/"off".
    static inline const QString lowCutKey = QStringLiteral("studio_desktop.voice_low_cut");
    static inline const QString humKey = QStringLiteral("studio_desktop.voice_hum");
    static inline const QString noiseKey = QStringLiteral("studio_desktop.voice_noise");
    static inline const QString levelKey = QStringLiteral("studio_desktop.voice_level");
    // What the microphone carries: "auto" (told from the sound), "speech" or "music".
    static inline const QString holdKey = QStringLiteral("studio_desktop.voice_hold");
    // The program's last stages: "on"/"off", and the automatic level's aim in LUFS.
    static inline const QString limiterKey = QStringLiteral("studio_desktop.master_limiter");
    static inline const QString autoLevelKey = QStringLiteral("studio_desktop.master_auto_level");
    static inline const QString loudnessTargetKey = QStringLiteral("studio_desktop.loudness_target");
    // The faders' positions, as gains (unity 1, at most +6 dB).
    static inline const QString micGainKey = QStringLiteral("studio_desktop.mic_gain");
    static inline const QString playlistGainKey = QStringLiteral("studio_desktop.playlist_gain");
    static inline const QString masterGainKey = QStringLiteral("studio_desktop.master_gain");

    // `clock` decides the publication's time limits (see Clock).
    explicit MixerBridge(Preferences &preferences, std::shared_ptr<Clock> clock = Clock::steady(),
                         QObject *parent = nullptr);
    ~MixerBridge() override;

    bool engineReady = false;
    bool micArmed = false;
    // Places on the meters (`meterPosition`): after each strip's fader and mute, as on air,
    // and before them, for a cued or muted strip.
    double masterLevel = 0;
    double masterPeak = 0;
    double micLevel = 0;
    double playlistLevel = 0;
    double micPreLevel = 0;
    double playlistPreLevel = 0;
    bool micMusic = false; // the mic's voice filters step aside for music
    // The program's loudness (LUFS): over the last 3 s, and since going live; none before
    // there is anything to measure.
    std::optional<double> shortTermLoudness;
    std::optional<double> integratedLoudness;
    bool atCeiling = false; // the limiter's ceiling was reached since the last report
    MixerPublishState publishState = MixerPublishState::idle;
    std::optional<QString> statusMessage;
    std::optional<QString> errorMessage;
    QList<MixerTrack> tracks;
    QList<AudioInputDevice> inputs;
    QList<AudioInputDevice> outputs;
    std::optional<QString> selectedInputId;
    std::optional<QString> selectedOutputId;
    QString micPermission = QStringLiteral("notDetermined");
    bool hostChannelBound = false;
    // The program is being recorded to `recordingPath`.
    bool recording = false;
    std::optional<QString> recordingPath;
    double recordedSeconds = 0;
    // Audio the engine lost (the computer was too busy): every loss is logged and counted
    // here; the operator is told at most once a minute (`takeDropoutNotice`).
    int dropouts = 0;
    qint64 droppedMs = 0;
    // How long no audio reached the ingest before the last reconnect, as the engine measured it.
    std::optional<std::chrono::milliseconds> lastOutage;
    // The ingest's newest report on our audio while published, and how many came so far.
    std::optional<LinkReport> link;
    int linkReports = 0;
    // How long goLive waits for the engine (the engine's attempt goes on regardless).
    std::chrono::milliseconds goLiveLimit = std::chrono::seconds(25);

    // The notice for the latest dropout, once: none when none is due.
    std::optional<QString> takeDropoutNotice() { return std::exchange(m_dropoutNotice, std::nullopt); }
    static constexpr std::chrono::minutes dropoutNoticeInterval{1};

    // The engine's meters, for views that read them at their own pace; silent while no
    // engine runs.
    const MeterTap &meters() const { return *m_meters; }

    bool needsMicPermissionPrompt() const { return micPermission == QStringLiteral("notDetermined"); }
    StudioMixer *engine() const { return m_engine.get(); }

    // Applies what the engine reports and tells the views when something they show changed.
    void _onReport(const EngineReport &report);

    QCoro::Task<> startEngine();
    QCoro::Task<> armMic();
    QCoro::Task<bool> ensureMicAccess(bool promptAllowed);
    QCoro::Task<bool> requestMicAccess();
    QCoro::Task<QString> refreshMicPermissionStatus();
    std::optional<QString> savedMicDeviceId() const;
    QCoro::Task<> setInputDevice(QString deviceId);
    QCoro::Task<> setOutputDevice(QString deviceId);
    QCoro::Task<> listDevices();
    QCoro::Task<> listOutputs();
    QCoro::Task<> reloadDevices();
    QCoro::Task<> goLive(QString whipUrl);
    // One attempt to publish again after a lost link: the old WHIP session is deleted and a
    // new offer posted to `whipUrl`. The state stays `reconnecting` when it fails, and the
    // engine's failure is passed on as it is, with its kind (EngineError).
    QCoro::Task<> reconnect(QString whipUrl);
    QCoro::Task<> stopPublish();
    // Records the program to `path` (an Ogg/Opus file) until stopped or the disk fails.
    void startRecording(QString path);
    QCoro::Task<> stopRecording();
    QCoro::Task<> stopScriptureListen();
    // Speech recognition hears the armed microphone through the engine.
    bool startSpeechAudio(Sink sink) override;
    void stopSpeechAudio() override;
    // The operator's preferences the desk keeps its settings in.
    Preferences &preferences() { return m_preferences; }
    const std::shared_ptr<Clock> &clock() const { return m_clock; }

    // Playlist and desk
    QCoro::Task<std::optional<QString>> queueTrack(LibraryAsset asset);
    QCoro::Task<std::optional<QString>> queueRaw(std::optional<qint64> assetId, QString trackId,
                                                 std::optional<QString> localPath, QString title, QString url);
    QCoro::Task<> play(QString trackId);
    QCoro::Task<> pause(QString trackId);
    // How far a queued track has played; none when it is not loaded.
    std::optional<qint64> trackPositionMs(const QString &trackId) const;
    QCoro::Task<> remove(QString trackId);
    void move(const QString &trackId, qsizetype index);
    QCoro::Task<> clearTracks();
    // The desk: what it shows is this, and the engine mixes from it. The faders' positions
    // reach the preferences once a drag has settled.
    const DeskSettings &desk() const { return m_desk; }
    void setGains(std::optional<double> master = std::nullopt, std::optional<double> playlist = std::nullopt,
                  std::optional<double> mic = std::nullopt);
    void setCues(std::optional<bool> playlist = std::nullopt, std::optional<bool> mic = std::nullopt);
    void setMutes(std::optional<bool> playlist = std::nullopt, std::optional<bool> mic = std::nullopt);
    void setMono(bool mono);
    // As kept on this computer; a new operator gets every filter on.
    VoiceSettings voice() const { return m_voice; }
    void setVoice(VoiceSettings settings);
    // As kept on this computer; a new operator gets the limiter, not the automatic level.
    MasterSettings master() const { return m_master; }
    void setMaster(MasterSettings settings);
    // The integrated loudness counts from now.
    void restartLoudness();
    void clearError();
    // An error of the publication decided above the engine (reconnecting gave up): it
    // stands on the error line like the engine's own until cleared.
    void showPublishError(const QString &text);
    void dispose();

signals:
    // Anything but the meters changed.
    void changed();
    // Only the meters' readings (levels, loudness, the MUSIC light), up to 20 times a second.
    // The meters themselves read `meters()`; this wakes them from silence.
    void levelsChanged();

private:
    StudioMixer &_bindEngine();
    void _ensureListen();
    void _persistMicDevice(const QString &deviceId);
    void notify() { emit changed(); }
    bool applyLevels(const reports::Levels &levels);
    void applyPublish(const reports::Publish &publish);
    void applyDropout(const reports::Dropout &dropout);

    static VoiceSettings keptVoice(const Preferences &preferences);
    static DeskSettings keptDesk(const Preferences &preferences);
    void keepGains();
    static MasterSettings keptMaster(const Preferences &preferences);

    Preferences &m_preferences;
    std::shared_ptr<Clock> m_clock;
    VoiceSettings m_voice;
    MasterSettings m_master;
    DeskSettings m_desk;
    QTimer m_gainSaver;
    std::shared_ptr<MeterTap> m_meters = std::make_shared<MeterTap>();
    std::unique_ptr<StudioMixer> m_engine;
    bool m_reconnecting = false;
    std::optional<QString> m_dropoutNotice;
    QElapsedTimer m_sinceDropoutNotice;
};

} // namespace korvel
