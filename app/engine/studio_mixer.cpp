#include "engine/studio_mixer.h"
#include "engine/studio_track.h"

#include "engine/capture_stream.h"
#include "engine/device_catalog.h"
#include "engine/gst_util.h"
#include "engine/gain_stage.h"
#include "engine/program_mix.h"
#include "engine/track_cache.h"
#include "engine/track_player.h"
#include "engine/program_recorder.h"
#include "engine/whip_publisher.h"
#include "engine/engine_error.h"
#include "core/service_config.h"

#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QPointer>


#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

// Read from the environment at each call; a value other than exactly "1", such as "true", counts
// as off.
bool loopbackIceWanted()
{
    return qEnvironmentVariable("KORVEL_ICE_LOOPBACK") == QLatin1String("1");
}

Q_LOGGING_CATEGORY(lcPublish, "korvel.publish")

// ICE gathering at go-live waits this long at most for STUN.
constexpr std::chrono::seconds kIceLimit(2);
// A prepared connection may wait longer for STUN: nobody waits for it.
constexpr std::chrono::seconds kPreparedIceLimit(10);
// Server-reflexive candidates go stale as NAT mappings expire.
constexpr std::chrono::minutes kPreparedLifetime(4);
const QString kLinkLost = QStringLiteral("Publish link lost — no audio is reaching the server.");

} // namespace

// Call-style voice processing would alter the sound, so every switch is off, under both the
// standard names and Chrome's goog-prefixed ones. Channels and sample rate are "ideal" values,
// which in web media constraints state a preference and not a demand.
Json studioCleanAudioConstraints()
{
    Json constraints = Json::object();
    constraints["echoCancellation"] = false;
    constraints["noiseSuppression"] = false;
    constraints["autoGainControl"] = false;
    constraints["channelCount"] = Json{{"ideal", 2}};
    constraints["sampleRate"] = Json{{"ideal", 48000}};
    constraints["googEchoCancellation"] = false;
    constraints["googNoiseSuppression"] = false;
    constraints["googAutoGainControl"] = false;
    constraints["googHighpassFilter"] = false;
    return constraints;
}

StudioMixer::StudioMixer(Report onMessage, std::shared_ptr<Clock> clock, std::shared_ptr<MeterTap> meters,
                         QObject *parent)
    : QObject(parent)
    , m_onMessage(std::move(onMessage))
    , m_clock(std::move(clock))
    , m_sessions(WhipSessions::create(m_clock))
    , m_meters(std::move(meters))
{
    gst::ensureInitialized();
}

StudioMixer::~StudioMixer()
{
    // Branches, captures and tracks leave the mix before the mix goes.
    m_recorder.reset();
    m_prepared.reset();
    m_peerConnection.reset();
    m_micStream.reset();
    m_tracks.clear();
    m_mix.reset();
}

void StudioMixer::report(const EngineReport &message) const
{
    if (m_onMessage)
        m_onMessage(message);
}

DeviceCatalog &StudioMixer::devices()
{
    if (!m_devices)
        m_devices = std::make_unique<DeviceCatalog>();
    return *m_devices;
}

// ---- capture and devices --------------------------------------------------------------

QCoro::Task<> StudioMixer::start()
{
    // A broken installation is told at start, not when the operator goes live.
    gst::requireFactories({"pulsesrc", "audiotestsrc", "audioconvert", "audioresample", "capsfilter", "level", "tee",
                           "queue", "valve", "input-selector", "audiomixer", "appsrc", "appsink", "opusenc",
                           "rtpopuspay", "webrtcbin", "dtlsdec", "filesrc", "decodebin", "volume", "pulsesink",
                           "fakesink"});
    // Paid now, not when the operator goes live.
    prepareDtlsCertificate();
    mix(); // the meters show the program from now on
    report(reports::Ready{});
    report(reports::Status{QStringLiteral("Windows mixer ready — enable microphone")});
    co_await listDevices();
    co_await listOutputs();
}

// An absent, empty or "default" id leaves `deviceId` out of the constraints altogether, so no
// particular device is asked for.
Json StudioMixer::_audioConstraints(const std::optional<QString> &deviceId) const
{
    Json constraints = studioCleanAudioConstraints();
    if (deviceId && !deviceId->isEmpty() && *deviceId != QLatin1String("default"))
        constraints["deviceId"] = deviceId->toStdString();
    return constraints;
}

namespace {
// Plays the monitor on an output device; machines without audio hardware get a sink that
// only keeps time.
ProgramMix::SinkFactory monitorSinkFor(const QString &deviceId)
{
    // The id is captured by value because the factory outlives this call.
    return [deviceId]() -> GstElement * {
        if (useTestAudioSource()) {
            GstElement *sink = gst::make("fakesink");
            // A fakesink does not wait for the clock by default; without sync the monitor branch
            // would swallow audio as fast as it arrives.
            g_object_set(sink, "sync", TRUE, nullptr);
            return sink;
        }
        GstElement *sink = gst::make("pulsesink");
        // With no device set, pulsesink plays on the sound server's default output.
        if (!deviceId.isEmpty() && deviceId != QLatin1String("default"))
            g_object_set(sink, "device", deviceId.toUtf8().constData(), nullptr);
        return sink;
    };
}
} // namespace

ProgramMix &StudioMixer::mix()
{
    if (!m_mix) {
        m_mix = std::make_unique<ProgramMix>(m_meters);
        m_mix->onLevels = [this](const reports::Levels &levels) { report(levels); };
        m_mix->onError = [this](const QString &message) {
            report(reports::Error{message});
        };
        m_mix->onDropout = [this](std::chrono::milliseconds lost, ProgramMix::Loss loss) {
            static constexpr reports::DropCause causes[] = {reports::DropCause::late, reports::DropCause::capture,
                                                            reports::DropCause::publish};
            report(reports::Dropout{lost, causes[int(loss)]});
        };
        m_mix->setMonitorSink(monitorSinkFor(m_outputDeviceId));
        _applyMicStrip();
        _applyPlaylistVolume();
        m_mix->setMasterGain(m_desk.masterGain);
        m_mix->setMono(m_desk.mono);
        m_mix->setVoice(m_voice);
        m_mix->setMaster(m_master);
    }
    return *m_mix;
}

// False means there is no microphone to listen to. True means a tap is open, not that this sink
// feeds from it: when one was already running, the new sink is dropped and the earlier one goes on
// receiving.
bool StudioMixer::startScriptureListen(std::function<void(const std::int16_t *, std::size_t)> sink)
{
    if (!m_micStream)
        return false;
    // One recogniser listens; a running tap already feeds it.
    if (!mix().speechTapOpen())
        mix().openSpeechTap(std::move(sink));
    return true;
}

// Goes through `m_mix` and not `mix()`, so that stopping never builds a mix just to close a tap in
// it.
void StudioMixer::stopScriptureListen()
{
    if (m_mix)
        m_mix->closeSpeechTap();
}

// Opens a capture and throws if the mixer went away meanwhile. `armMic` goes straight on to its
// members without a check of its own and relies on that throw.
QCoro::Task<std::unique_ptr<CaptureStream>> StudioMixer::capture(Json constraints)
{
    QPointer<StudioMixer> self(this);
    auto stream = co_await CaptureStream::open(std::move(constraints), devices(), mix());
    if (!self)
        throw EngineError(EngineFailure::capture, QStringLiteral("The audio engine stopped."));
    co_return stream;
}

QCoro::Task<> StudioMixer::armMic(std::optional<QString> deviceId)
{
    auto stream = co_await capture(_audioConstraints(deviceId));
    co_await _replaceMicStream(std::move(stream));
    m_micPermission = QStringLiteral("authorized");
    m_inputDeviceId = deviceId ? deviceId : (m_inputDeviceId ? m_inputDeviceId : QStringLiteral("default"));
    report(reports::Devices{_inputPayload(), m_inputDeviceId});
}

// Takes over a new capture, or with null removes the microphone.
QCoro::Task<> StudioMixer::_replaceMicStream(std::unique_ptr<CaptureStream> stream)
{
    // A new capture is already running into the mix; the old one only has to stop.
    if (m_micStream)
        m_micStream->stop();
    m_micStream = std::move(stream);
    if (!m_micStream) {
        // Without a microphone there is nothing to go live with, so the prepared connection goes
        // too. Raising the count tells a `prepareConnection` still waiting that its result no
        // longer matters.
        ++m_preparation;
        m_prepared.reset();
    } else if (!m_prepared && !m_peerConnection) {
        // Not awaited: the preparation carries on by itself. Changing microphones with a
        // connection prepared or live skips this, as the connection carries the program mix and
        // not the capture.
        prepareConnection();
    }
    co_return;
}

QCoro::Task<bool> StudioMixer::requestMicAccess()
{
    try {
        co_await _replaceMicStream(co_await capture(studioCleanAudioConstraints()));
        m_micPermission = QStringLiteral("authorized");
        report(reports::Status{QStringLiteral("Standby — mixer armed. Queue tracks, then go live.")});
        co_await listDevices();
        co_return true;
    } catch (...) {
        m_micPermission = QStringLiteral("denied");
        co_return false;
    }
}

QCoro::Task<QString> StudioMixer::refreshMicPermission()
{
    // The Linux desktop asks no permission for microphones: access is granted as soon as
    // there is something to capture. A capture that failed when asked stays "denied".
    if (m_micPermission == QLatin1String("notDetermined")
        && (useTestAudioSource() || !devices().inputs().isEmpty()))
        m_micPermission = QStringLiteral("authorized");
    // A copy: GCC 12 moves from a member named in co_return.
    co_return QString(m_micPermission);
}

std::vector<reports::Device> StudioMixer::_inputPayload()
{
    std::vector<reports::Device> inputs{{QStringLiteral("default"), QStringLiteral("System default microphone")},
                                        {QStringLiteral("none"), QStringLiteral("None")}};
    for (const auto &device : devices().inputs())
        inputs.push_back({device.id, device.label.isEmpty() ? QStringLiteral("Microphone") : device.label});
    return inputs;
}

QCoro::Task<> StudioMixer::listDevices()
{
    report(reports::Devices{_inputPayload(), m_inputDeviceId});
    co_return;
}

QCoro::Task<> StudioMixer::listOutputs()
{
    std::vector<reports::Device> outputs{{QStringLiteral("default"), QStringLiteral("System default")}};
    for (const auto &device : devices().outputs())
        outputs.push_back({device.id, device.label.isEmpty() ? device.id : device.label});
    report(reports::Outputs{std::move(outputs), m_outputDeviceId});
    co_return;
}

// The choice is stored before the capture opens. If arming throws, the choice stays, and a
// `goLive` without a microphone tries that device again.
QCoro::Task<> StudioMixer::setInputDevice(QString deviceId)
{
    m_inputDeviceId = deviceId;
    if (deviceId == QLatin1String("none")) {
        co_await _replaceMicStream(nullptr);
        co_return;
    }
    // The publish branch hangs off the program mix, not the capture: while live, the new
    // input goes out on the same connection with no switch to make.
    co_await armMic(deviceId);
}

QCoro::Task<> StudioMixer::setOutputDevice(QString deviceId)
{
    m_outputDeviceId = deviceId;
    // The headphones move; the program is not touched.
    mix().setMonitorSink(monitorSinkFor(deviceId));
    report(reports::Outputs{{{QStringLiteral("default"), QStringLiteral("System default")}}, deviceId});
    co_return;
}

QCoro::Task<> StudioMixer::reloadDevices()
{
    co_await listDevices();
    co_await listOutputs();
}

// ---- publishing -------------------------------------------------------------------------

QCoro::Task<> StudioMixer::prepareConnection()
{
    QPointer<StudioMixer> self(this);
    if (!m_prepareRefresh) {
        m_prepareRefresh = new QTimer(this);
        m_prepareRefresh->setInterval(kPreparedLifetime);
        m_prepareRefresh->callOnTimeout(this, [this] { prepareConnection(); });
        if (QNetworkInformation::loadDefaultBackend()) {
            // A new network makes the gathered candidates wrong.
            connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                    [this] { prepareConnection(); });
        }
    }
    const quint64 preparation = ++m_preparation;
    m_prepared.reset();
    if (!m_micStream || m_peerConnection)
        co_return;
    m_prepareRefresh->start();
    try {
        auto peer = std::make_unique<WhipPublisher>(
            mix(), WhipPublisher::Options{ServiceConfig::stunUrl(), loopbackIceWanted(), m_clock});
        WhipPublisher *candidate = peer.get();
        m_prepared = std::move(peer);
        co_await candidate->prepare(kPreparedIceLimit);
    } catch (const std::exception &e) {
        // Going live makes its own connection then.
        if (self && m_preparation == preparation) {
            qCWarning(lcPublish, "Could not prepare a connection: %s", e.what());
            m_prepared.reset();
        }
    }
}

QCoro::Task<> StudioMixer::goLive(QString whipUrl)
{
    QPointer<StudioMixer> self(this);
    // A later go-live or stop makes this attempt stale; a stale attempt touches nothing
    // of the engine's publish state.
    const quint64 attempt = ++m_publishAttempt;
    const auto stale = [&] { return !self || m_publishAttempt != attempt; };
    const auto stopped = [] { return EngineError(EngineFailure::stopped, QStringLiteral("Publishing was stopped.")); };

    releasePublish();
    if (!m_micStream)
        co_await armMic(m_inputDeviceId);
    if (stale())
        throw stopped();
    if (!m_micStream)
        throw EngineError(EngineFailure::notArmed, QStringLiteral("Arm a microphone in SOURCE before going live."));
    // Never two sessions of ours at the ingest: the ones not yet deleted go first. An
    // ingest that cannot take their DELETE would not take the offer either.
    const std::shared_ptr<WhipSessions> sessions = m_sessions;
    const bool settled = co_await sessions->settleBeforeOffer();
    if (stale())
        throw stopped();
    if (!settled)
        throw EngineError(EngineFailure::unreachable, QStringLiteral("The WHIP server cannot be reached."));
    report(reports::Publish{reports::PublishState::connecting, {}, std::nullopt});

    // The prepared connection, when its offer is made, saves the offer and the gathering.
    const bool prepared = m_prepared && !m_prepared->localDescription().isEmpty();
    ++m_preparation;
    if (prepared)
        m_peerConnection = std::move(m_prepared);
    else
        m_peerConnection = std::make_unique<WhipPublisher>(
            mix(), WhipPublisher::Options{ServiceConfig::stunUrl(), loopbackIceWanted(), m_clock});
    m_prepared.reset();
    if (m_prepareRefresh)
        m_prepareRefresh->stop();
    WhipPublisher *peer = m_peerConnection.get();
    // The publication is lost, not over: the console decides how to get back on air.
    // (When its audio was last heard is taken as it is released, by the next go-live.)
    connect(peer, &WhipPublisher::linkLost, this, [this] {
        qCWarning(lcPublish, "%s", qPrintable(kLinkLost));
        report(reports::Publish{reports::PublishState::lost, kLinkLost, std::nullopt});
    });
    connect(peer, &WhipPublisher::linkReport, this, [this](LinkReport link) { report(link); });
    const QUrl target(whipUrl);
    co_await peer->publish(target, sessions, kIceLimit, linkUpLimit);
    if (stale())
        throw stopped();

    reports::Publish connected{reports::PublishState::connected, {}, std::nullopt};
    if (m_lastHeard && peer->flowingSince()) {
        // From the last audio the ingest had to the first it has again.
        const auto outage = std::chrono::duration_cast<std::chrono::milliseconds>(*peer->flowingSince() - *m_lastHeard);
        qCInfo(lcPublish, "Back on air: no audio reached the ingest for %.1f s.", double(outage.count()) / 1000.0);
        connected.outage = std::max(std::chrono::milliseconds(0), outage);
    }
    m_lastHeard.reset();
    m_linkState = QStringLiteral("connected");
    report(connected);
    peer->watchLink();
}

QCoro::Task<> StudioMixer::stopPublish()
{
    QPointer<StudioMixer> self(this);
    ++m_publishAttempt; // whatever go-live is still running is now stale
    releasePublish();
    // A stop is silence the operator wanted. This has to come after `releasePublish`, which sets
    // the time again; otherwise the next go-live would report the whole pause as an outage.
    m_lastHeard.reset();
    // The DELETE is tried before stop counts as done; one the ingest does not answer goes
    // on being tried.
    const std::shared_ptr<WhipSessions> sessions = m_sessions;
    co_await sessions->settle();
    // Ready for the next go-live, or a resume.
    if (self && m_micStream && !m_prepared)
        prepareConnection();
}

void StudioMixer::releasePublish()
{
    if (m_peerConnection) {
        if (const auto heard = m_peerConnection->lastHeard())
            m_lastHeard = heard;
        m_peerConnection->release();
        m_peerConnection.reset();
    }
    m_linkState = QStringLiteral("idle");
    report(reports::Publish{reports::PublishState::idle, {}, std::nullopt});
}

std::optional<QString> StudioMixer::whipResourceUrl() const
{
    if (!m_peerConnection || !m_peerConnection->resource())
        return std::nullopt;
    return m_peerConnection->resource()->toString();
}

void StudioMixer::startRecording(QString path)
{
    if (m_recorder)
        return;
    m_recorder = std::make_unique<ProgramRecorder>(mix(), path);
    ProgramRecorder *recorder = m_recorder.get();
    connect(recorder, &ProgramRecorder::failed, this, [this, recorder](const QString &reason) {
        const reports::Recording failed{reports::RecordingState::failed, recorder->path(), recorder->seconds(), reason};
        // Not from inside the recorder's own signal.
        QMetaObject::invokeMethod(this, [this, recorder] {
            if (m_recorder.get() == recorder)
                m_recorder.reset();
        }, Qt::QueuedConnection);
        report(failed);
    });
    report(reports::Recording{reports::RecordingState::on, path, 0.0, {}});
}

QCoro::Task<> StudioMixer::stopRecording()
{
    QPointer<StudioMixer> self(this);
    std::unique_ptr<ProgramRecorder> recorder = std::move(m_recorder);
    if (!recorder)
        co_return;
    co_await recorder->finish();
    if (!self)
        co_return;
    report(reports::Recording{reports::RecordingState::off, recorder->path(), recorder->seconds(), {}});
}

QCoro::Task<> StudioMixer::dispose()
{
    QPointer<StudioMixer> self(this);
    ++m_preparation;
    m_prepared.reset();
    if (m_prepareRefresh)
        m_prepareRefresh->stop();
    co_await stopRecording();
    if (!self)
        co_return;
    co_await stopPublish();
    if (!self)
        co_return;
    co_await clearTracks();
    if (!self)
        co_return;
    // Comes last because `stopPublish` prepares a fresh connection while a microphone is still
    // there; removing the microphone drops that one as well.
    co_await _replaceMicStream(nullptr);
}

} // namespace korvel
