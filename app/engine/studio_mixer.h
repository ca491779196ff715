#pragma once

#include "core/clock.h"
#include "engine/desk_settings.h"
#include "engine/engine_report.h"
#include "engine/master_chain.h"
#include "engine/meter_tap.h"
#include "engine/track_cache.h"
#include "engine/voice_chain.h"
#include "models/json_reading.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

class CaptureStream;
class DeviceCatalog;
class ProgramMix;
class ProgramRecorder;
class TrackPlayer;
class WhipPublisher;
class WhipSessions;

// The capture constraints of every microphone capture: all voice processing off,
// two channels at 48 kHz as ideal values.
Json studioCleanAudioConstraints();

// The in-process mixer engine on GStreamer: microphone capture, the playlist players, the
// program mix of both with the desk's faders, and the WHIP publish of that program. It
// reports everything as typed reports handed to `onMessage`, and never touches the
// bridge's state itself.
class StudioMixer : public QObject
{
    Q_OBJECT
public:
    using Report = std::function<void(const EngineReport &)>;

    // `clock` decides the publication's time limits (see Clock); the program mix writes its
    // meters into `meters`, which may outlive the engine.
    explicit StudioMixer(Report onMessage, std::shared_ptr<Clock> clock = Clock::steady(),
                         std::shared_ptr<MeterTap> meters = std::make_shared<MeterTap>(), QObject *parent = nullptr);
    ~StudioMixer() override;

    // Capture and devices
    QCoro::Task<> start();
    QCoro::Task<> armMic(std::optional<QString> deviceId = std::nullopt);
    Json _audioConstraints(const std::optional<QString> &deviceId) const;
    QCoro::Task<> _replaceMicStream(std::unique_ptr<CaptureStream> stream);
    QCoro::Task<bool> requestMicAccess();
    QCoro::Task<QString> refreshMicPermission();
    QCoro::Task<> listDevices();
    std::vector<reports::Device> _inputPayload();
    QCoro::Task<> listOutputs();
    QCoro::Task<> setInputDevice(QString deviceId);
    QCoro::Task<> setOutputDevice(QString deviceId);
    QCoro::Task<> reloadDevices();

    // Publishing
    // While a microphone is armed and nothing is published, a peer connection waits with
    // its offer made and its candidates gathered, so that going live costs one HTTP round
    // trip and the DTLS handshake. It is made again every few minutes and after a change
    // of network, when its candidates may no longer hold.
    QCoro::Task<> prepareConnection();
    // Publishes the program at `whipUrl`; done once the ingest confirms that our audio
    // arrives (within `linkUpLimit` of its answer). After a lost link, the "connected"
    // report carries "outageMs": from the last audio the ingest had to the first again.
    QCoro::Task<> goLive(QString whipUrl);
    QCoro::Task<> stopPublish();
    std::chrono::milliseconds linkUpLimit = std::chrono::seconds(10);
    QCoro::Task<> dispose();

    // Recording the program to a file, whatever becomes of the publication. Reports
    // {"type":"recording","state":"on"|"off"|"failed","path","seconds","message"}.
    void startRecording(QString path);
    QCoro::Task<> stopRecording();

    // Playlist
    QCoro::Task<QString> queueTrack(std::optional<qint64> assetId, QString trackId, QString title, QString source);
    QCoro::Task<> play(QString trackId);
    QCoro::Task<> pause(QString trackId);
    QCoro::Task<> remove(QString trackId);
    // Puts a queued track at `index` in the queue (clamped to its ends).
    void move(const QString &trackId, qsizetype index);
    QCoro::Task<> clearTracks();
    // The desk: every strip acts on the program mix, what listeners hear.
    void setGains(std::optional<double> master, std::optional<double> playlist, std::optional<double> mic = {});
    void setCues(std::optional<bool> playlist, std::optional<bool> mic = {});
    void setMutes(std::optional<bool> playlist, std::optional<bool> mic = {});
    void setMono(bool mono);
    void setVoice(VoiceSettings settings);
    void setMaster(MasterSettings settings);
    void restartLoudness();
    // Speech recognition hears the armed microphone through the program mix, never by
    // opening the device again. False when no microphone is armed.
    bool startScriptureListen(std::function<void(const std::int16_t *samples, std::size_t count)> sink);
    void stopScriptureListen();
    // Applies the playlist strip to the program; returns the gain it has on air.
    double _applyPlaylistVolume();
    void _emitTracks();

    // What the engine mixes from, as the desk last set it.
    const DeskSettings &desk() const { return m_desk; }
    VoiceSettings voice() const { return m_voice; }
    MasterSettings master() const { return m_master; }
    // The running program mix; made on first use.
    ProgramMix &mix();
    const std::optional<QString> &inputDeviceId() const { return m_inputDeviceId; }
    const QString &outputDeviceId() const { return m_outputDeviceId; }
    const QString &micPermission() const { return m_micPermission; }
    const QString &linkState() const { return m_linkState; }
    // The ingest's address of the running publication's session.
    std::optional<QString> whipResourceUrl() const;
    TrackPlayer *playerOf(const QString &trackId) const;
    bool hasMicStream() const { return bool(m_micStream); }

private:
    void report(const EngineReport &message) const;
    // Drops the publication; its session at the ingest is deleted in the background.
    void releasePublish();
    DeviceCatalog &devices();
    void _applyMicStrip();
    QCoro::Task<std::unique_ptr<CaptureStream>> capture(Json constraints);

    struct WinTrack;
    WinTrack *track(const QString &id) const;

    Report m_onMessage;
    std::vector<std::unique_ptr<WinTrack>> m_tracks; // in queue order
    DeskSettings m_desk;
    VoiceSettings m_voice;
    MasterSettings m_master;
    TrackCache m_trackCache;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<WhipSessions> m_sessions;
    std::shared_ptr<MeterTap> m_meters;
    std::unique_ptr<ProgramMix> m_mix;
    std::unique_ptr<CaptureStream> m_micStream;
    std::unique_ptr<WhipPublisher> m_peerConnection;
    std::unique_ptr<WhipPublisher> m_prepared;
    quint64 m_preparation = 0;
    QTimer *m_prepareRefresh = nullptr;
    std::unique_ptr<ProgramRecorder> m_recorder;
    // The last audio the ingest confirmed before the publication was lost.
    std::optional<std::chrono::steady_clock::time_point> m_lastHeard;
    quint64 m_publishAttempt = 0;
    std::optional<QString> m_inputDeviceId;
    QString m_outputDeviceId = QStringLiteral("default");
    QString m_micPermission = QStringLiteral("notDetermined");
    QString m_linkState = QStringLiteral("idle");
    std::unique_ptr<DeviceCatalog> m_devices;
};

} // namespace korvel
