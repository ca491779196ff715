/*
 * Keeps the state the console's views read in step with the mixer engine, and passes the console's
 * commands on to it. Reports enter through `_onReport`, which updates the public fields and emits
 * `changed`, or `levelsChanged` for the meters. Commands that need an engine get it from
 * `_bindEngine`, which builds it on first use and loads the kept settings. Coroutines that touch
 * the bridge after an await hold a QPointer to it and stop when it is gone. `goLive`, `reconnect`,
 * `stopPublish` and `applyPublish` share the publication state, and `m_reconnecting` decides which
 * reports may change it.
 */
#include "broadcast/mixer_bridge.h"

#include "engine/studio_mixer.h"
#include "engine/engine_error.h"
#include "engine/track_player.h"
#include "services/async.h"
#include "core/signal_wait.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace korvel {

// The scale is linear in decibels, not in amplitude: -30 gives (-30 + 60) / 60 = 0.5 and -6 gives
// 0.9.
double meterPosition(double peakDb)
{
    // The negated form matters: NaN fails every ordered comparison, so `peakDb <= kMeterFloorDb`
    // would let it through, and std::min would then return 1, a full meter.
    if (!(peakDb > kMeterFloorDb)) // NaN too
        return 0;
    return std::min(1.0, (peakDb - kMeterFloorDb) / -kMeterFloorDb);
}

double meterDb(double position)
{
    // The inverse of `meterPosition` between its ends: 0.5 gives -60 * (1 - 0.5) = -30. Position 0
    // gives -60, even where the peak it came from was far lower.
    return kMeterFloorDb * (1 - std::clamp(position, 0.0, 1.0));
}

namespace {
// Loudness has no figure until there is something to measure.
std::optional<double> lufsFigure(double value)
{
    // NaN and the infinities give no figure, while finite values are held to the range: -85 is
    // shown as -70.
    return std::isfinite(value) ? std::optional(std::clamp(value, -70.0, 10.0)) : std::nullopt;
}
} // namespace

MeterReadings readMeters(const MeterTap &tap)
{
    // The values are matched to the fields of `MeterReadings` by position. Several neighbours are
    // plain doubles, so a swapped pair would still compile and show one strip's level on another's
    // meter.
    return {meterPosition(tap.master),  meterPosition(tap.mic),      meterPosition(tap.playlist),
            meterPosition(tap.micPre),  meterPosition(tap.playlistPre), tap.micMusic,
            lufsFigure(tap.shortTerm), lufsFigure(tap.integrated),  tap.atCeiling};
}

namespace {

Q_LOGGING_CATEGORY(lcAudio, "korvel.audio")

template <class... Ways>
struct Overloaded : Ways... {
    using Ways::operator()...;
};

// Completion of an engine goLive that the bridge may stop waiting for.
class GoLiveOutcome : public QObject
{
    Q_OBJECT
public:
    // Set before `finished` is emitted. Waiters must check it first, because a signal emitted
    // before they listen is not repeated.
    bool done = false;
    // Stays empty on success, and also while the attempt is still running, so it tells nothing
    // until `done` is true.
    std::exception_ptr failure;
signals:
    void finished();
};

// Callers drop the returned task, and the coroutine runs on by itself. It shares ownership of the
// outcome, so an attempt that ends after the waiter has left still has somewhere to write. A
// failure is stored instead of thrown, because nobody awaits this task.
QCoro::Task<> runGoLive(StudioMixer *engine, QString url, std::shared_ptr<GoLiveOutcome> outcome)
{
    QPointer<StudioMixer> alive(engine);
    try {
        co_await engine->goLive(url);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    Q_UNUSED(alive);
    outcome->done = true;
    emit outcome->finished();
}

} // namespace

MixerBridge::MixerBridge(Preferences &preferences, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_clock(std::move(clock))
    , m_voice(keptVoice(preferences))
    , m_master(keptMaster(preferences))
    , m_desk(keptDesk(preferences))
{
    // Starting a single-shot timer that is already running begins its interval again, so restarts
    // less than 400 ms apart end in one save.
    m_gainSaver.setSingleShot(true);
    m_gainSaver.setInterval(std::chrono::milliseconds(400));
    connect(&m_gainSaver, &QTimer::timeout, this, &MixerBridge::keepGains);
}

MixerBridge::~MixerBridge()
{
    if (m_engine)
        dispose();
}

StudioMixer &MixerBridge::_bindEngine()
{
    // `dispose` leaves this pointer null, so a later command builds a fresh engine with the
    // settings held at that time.
    if (!m_engine) {
        // The engine can outlive the bridge while `retire` shuts it down. The guarded pointer
        // drops reports that arrive after the bridge is destroyed.
        QPointer<MixerBridge> self(this);
        m_engine = std::make_unique<StudioMixer>(
            [self](const EngineReport &report) {
                if (self)
                    self->_onReport(report);
            },
            m_clock, m_meters);
        m_engine->setVoice(voice());
        m_engine->setMaster(master());
        // It mixes what listeners hear from what the desk shows.
        m_engine->setGains(m_desk.masterGain, m_desk.playlistGain, m_desk.micGain);
        m_engine->setMutes(m_desk.playlistMuted, m_desk.micMuted);
        m_engine->setCues(m_desk.playlistCued, m_desk.micCued);
        m_engine->setMono(m_desk.mono);
    }
    return *m_engine;
}

void MixerBridge::_ensureListen()
{
    // No native mixer host exists on this platform; the flag keeps the bridge's bookkeeping.
    hostChannelBound = true;
}

void MixerBridge::_onReport(const EngineReport &report)
{
    using namespace reports;
    // Each handler returns whether `changed` is to be emitted. std::visit needs a handler for
    // every alternative, so a new kind of report does not compile until it has one here.
    const bool changed = std::visit(
        Overloaded{
            [this](const Ready &) {
                engineReady = true;
                statusMessage = QStringLiteral("Native mixer ready");
                return true;
            },
            [this](const Levels &levels) {
                // Returns false either way: frequent meter reports reach only the listeners of
                // `levelsChanged`, not the views that redraw on `changed`.
                if (applyLevels(levels))
                    emit levelsChanged();
                return false;
            },
            [this](const Tracks &shown) {
                // The list is rebuilt from each report, so nothing kept in a `MixerTrack` survives
                // the next one. A duration of zero or less is stored as none.
                tracks.clear();
                for (const Track &t : shown.tracks)
                    tracks.append({t.id, t.title.isEmpty() ? QStringLiteral("Audio") : t.title, t.ready, t.playing,
                                   t.durationSeconds > 0 ? std::optional(t.durationSeconds) : std::nullopt});
                return true;
            },
            [this](const Devices &devices) {
                inputs.clear();
                for (const Device &d : devices.inputs)
                    inputs.append({d.deviceId, d.label});
                selectedInputId = devices.selected;
                return true;
            },
            [this](const Outputs &devices) {
                outputs.clear();
                for (const Device &d : devices.outputs)
                    outputs.append({d.deviceId, d.label});
                selectedOutputId = devices.selected;
                return true;
            },
            [this](const Status &status) {
                statusMessage = status.message.isEmpty() ? std::nullopt : std::optional(status.message);
                // A status report also clears the standing error, so an error stays visible only
                // until the next status arrives.
                errorMessage.reset();
                return true;
            },
            [this](const Publish &publish) {
                applyPublish(publish);
                return true;
            },
            [this](const Recording &r) {
                // Every state but `on`, a failure included, counts as not recording.
                recording = r.state == RecordingState::on;
                recordingPath = r.path.isEmpty() ? std::nullopt : std::optional(r.path);
                recordedSeconds = r.seconds;
                if (r.state == RecordingState::failed)
                    errorMessage = QStringLiteral("Recording stopped — %1 The file keeps what was recorded until then: %2")
                                       .arg(r.message.isEmpty() ? QStringLiteral("the file could not be written.")
                                                                : r.message,
                                            r.path);
                return true;
            },
            [this](const Dropout &dropout) {
                applyDropout(dropout);
                return true;
            },
            [this](const Error &error) {
                // A wordless error leaves the message already on show in place.
                if (!error.message.isEmpty())
                    errorMessage = error.message;
                return true;
            },
            [this](const Link &report) {
                link = report;
                // Lets a reader tell that a new report came even when its figures equal the last
                // ones.
                ++linkReports;
                return true;
            },
        },
        report);
    if (changed)
        notify();
}

bool MixerBridge::applyLevels(const reports::Levels &levels)
{
    // The tuple copies the values, so `before` keeps the old ones while the fields are
    // overwritten. A meter field added below must be added here too, or a change in it alone would
    // go unannounced.
    const auto shown = [this] {
        return std::tuple{masterLevel, micLevel, playlistLevel, micPreLevel, playlistPreLevel, micMusic,
                          masterPeak, shortTermLoudness, integratedLoudness, atCeiling};
    };
    const auto before = shown();
    shortTermLoudness = lufsFigure(levels.loudness.shortTerm);
    integratedLoudness = lufsFigure(levels.loudness.integrated);
    atCeiling = levels.loudness.atCeiling;
    masterLevel = meterPosition(levels.master);
    micLevel = meterPosition(levels.mic);
    playlistLevel = meterPosition(levels.playlist);
    micPreLevel = meterPosition(levels.micPre);
    playlistPreLevel = meterPosition(levels.playlistPre);
    micMusic = levels.micMusic;
    // The peak jumps up at once and otherwise loses 8% per report: 0.5, then 0.46, then about
    // 0.42. Its fall is paced by reports, not by the clock.
    masterPeak = masterLevel > masterPeak ? masterLevel : masterPeak * 0.92;
    // Without this cut the peak would go on shrinking through ever smaller values, each counting
    // as a change. From 1 it takes 111 silent reports to reach 0.
    if (masterPeak < 1e-4)
        masterPeak = 0;
    // Silence reported again changes nothing: nobody redraws for it.
    return before != shown();
}

// The order of the branches is the rule. `lost` is handled first, even during a reconnect. After
// that, while `m_reconnecting` is set, only `connected` gets through, so a failed attempt does not
// show as `failed` and `reconnect` passes the failure to its caller instead.
void MixerBridge::applyPublish(const reports::Publish &publish)
{
    using reports::PublishState;
    if (publish.state == PublishState::lost) {
        // Only a publication that was up can be lost; a stopped one stays stopped.
        if (publishState == MixerPublishState::connected || publishState == MixerPublishState::reconnecting)
            publishState = MixerPublishState::reconnecting;
    } else if (m_reconnecting && publish.state != PublishState::connected) {
        // The steps of a reconnect attempt: still reconnecting until it is through.
    } else if (publish.state == PublishState::connecting || publish.state == PublishState::connected) {
        // A report without an outage leaves the last measured one standing; `reconnect` is what
        // clears it.
        if (publish.outage)
            lastOutage = publish.outage;
        publishState = publish.state == PublishState::connecting ? MixerPublishState::connecting
                                                                 : MixerPublishState::connected;
        errorMessage.reset();
        if (!publish.message.isEmpty())
            statusMessage = publish.message;
    } else if (publish.state == PublishState::failed) {
        publishState = MixerPublishState::failed;
        errorMessage = publish.message.isEmpty()
            ? QStringLiteral("WHIP publish failed. Check network and try Go live again.")
            : publish.message;
    } else {
        publishState = MixerPublishState::idle;
    }
}

void MixerBridge::applyDropout(const reports::Dropout &dropout)
{
    // Indexed by the numeric value of the cause, so the names must stay in the order of the enum,
    // and a new cause needs an entry here.
    static constexpr const char *causes[] = {"late", "capture", "publish"};
    // A loss that counts as zero is still logged and added as 1 ms.
    const qint64 ms = std::max<qint64>(1, dropout.lost.count());
    qCWarning(lcAudio, "Audio dropped for %lld ms (%s).", ms, causes[int(dropout.cause)]);
    ++dropouts;
    droppedMs += ms;
    const qint64 intervalMs = std::chrono::milliseconds(dropoutNoticeInterval).count();
    // An invalid timer means no notice has been given yet, so the first dropout always gets one.
    // Dropouts inside the interval are counted but do not restart the timer: losses at 0, 30 and
    // 61 seconds give notices at 0 and 61.
    if (!m_sinceDropoutNotice.isValid() || m_sinceDropoutNotice.elapsed() >= intervalMs) {
        m_sinceDropoutNotice.start();
        m_dropoutNotice = QStringLiteral("Audio dropped for %1 ms — this computer is overloaded.").arg(ms);
    }
}

QCoro::Task<> MixerBridge::startEngine()
{
    _ensureListen();
    engineReady = false;
    statusMessage = QStringLiteral("Starting native mixer…");
    notify();
    QPointer<MixerBridge> self(this);
    // The engine's `Ready` report may set the same fields during this await; both ways end in the
    // same state.
    co_await _bindEngine().start();
    if (!self)
        co_return;
    engineReady = true;
    statusMessage = QStringLiteral("Native mixer ready");
    notify();
}

QCoro::Task<> MixerBridge::armMic()
{
    QPointer<MixerBridge> self(this);
    co_await _bindEngine().armMic();
    if (!self)
        co_return;
    // Reached only when the engine armed the microphone without throwing.
    micArmed = true;
    errorMessage.reset();
    notify();
}

QCoro::Task<bool> MixerBridge::ensureMicAccess(bool promptAllowed)
{
    // The status is asked afresh each time instead of relying on `micPermission`. `denied` ends in
    // false without a prompt, whatever `promptAllowed` says; any other status short of
    // `authorized` leads to a request if prompting is allowed.
    const QString status = co_await refreshMicPermissionStatus();
    if (status == QLatin1String("authorized"))
        co_return true;
    if (status != QLatin1String("denied") && promptAllowed)
        co_return co_await requestMicAccess();
    co_return false;
}

QCoro::Task<bool> MixerBridge::requestMicAccess()
{
    _ensureListen();
    QPointer<MixerBridge> self(this);
    StudioMixer &engine = _bindEngine();
    const bool granted = co_await engine.requestMicAccess();
    // The caller still gets the answer when the bridge is gone, but no member may be touched.
    if (!self)
        co_return granted;
    micPermission = engine.micPermission();
    micArmed = granted;
    notify();
    co_return granted;
}

QCoro::Task<QString> MixerBridge::refreshMicPermissionStatus()
{
    _ensureListen();
    QPointer<MixerBridge> self(this);
    const QString permission = co_await _bindEngine().refreshMicPermission();
    if (!self)
        co_return permission;
    micPermission = permission;
    notify();
    co_return micPermission;
}

std::optional<QString> MixerBridge::savedMicDeviceId() const
{
    return m_preferences.text(micDeviceKey);
}

void MixerBridge::_persistMicDevice(const QString &deviceId)
{
    // `none` is a choice, not a device, so the key is removed and the word is not stored as an id.
    if (deviceId == QLatin1String("none"))
        m_preferences.remove(micDeviceKey);
    else
        m_preferences.setText(micDeviceKey, deviceId);
}

QCoro::Task<> MixerBridge::setInputDevice(QString deviceId)
{
    // Shown before the engine has answered; a later `Devices` report replaces it with the engine's
    // own selection.
    selectedInputId = deviceId;
    if (deviceId == QLatin1String("none")) {
        micArmed = false;
        micLevel = 0;
    } else {
        micArmed = true;
    }
    notify();
    QPointer<MixerBridge> self(this);
    co_await _bindEngine().setInputDevice(deviceId);
    // Saved only after the engine has taken the device: if the call throws, the preference keeps
    // the earlier choice.
    if (self)
        _persistMicDevice(deviceId);
}

QCoro::Task<> MixerBridge::setOutputDevice(QString deviceId)
{
    selectedOutputId = deviceId;
    notify();
    // No member is used after this await, so no guard is needed. Unlike the input, the choice is
    // not written to the preferences here.
    co_await _bindEngine().setOutputDevice(deviceId);
}

QCoro::Task<> MixerBridge::listDevices()
{
    co_await _bindEngine().listDevices();
}

QCoro::Task<> MixerBridge::listOutputs()
{
    co_await _bindEngine().listOutputs();
}

QCoro::Task<> MixerBridge::reloadDevices()
{
    co_await _bindEngine().reloadDevices();
}

// Sets the engine's attempt against `goLiveLimit`. The attempt runs on its own in `runGoLive`, and
// this coroutine waits for its signal or for the limit, whichever comes first. Failure and timeout
// both set `failed`, put words on the error line and throw to the caller.
QCoro::Task<> MixerBridge::goLive(QString whipUrl)
{
    QPointer<MixerBridge> self(this);
    // Must be lowered first, or `applyPublish` would swallow this attempt's `connecting` and
    // `failed` reports as steps of a reconnect.
    m_reconnecting = false;
    publishState = MixerPublishState::connecting;
    errorMessage.reset();
    notify();

    auto outcome = std::make_shared<GoLiveOutcome>();
    runGoLive(&_bindEngine(), whipUrl, outcome);
    // The task starts running at the call, so it may have finished already. Waiting for a signal
    // that has passed would last the whole limit.
    if (!outcome->done) {
        // The engine's attempt is not stopped at the limit: its later reports still apply.
        co_await waitForSignal(outcome.get(), &GoLiveOutcome::finished, goLiveLimit, *m_clock);
    }
    if (!self)
        co_return;

    std::exception_ptr failure = outcome->failure;
    // The timeout is made into an exception so that it takes the same path as a failure of the
    // engine.
    if (!outcome->done)
        failure = std::make_exception_ptr(EngineError(
            EngineFailure::timedOut, QStringLiteral("Go live timed out — WHIP publish did not finish. Try again.")));
    if (!failure) {
        publishState = MixerPublishState::connected;
        errorMessage.reset();
        notify();
        co_return;
    }
    publishState = MixerPublishState::failed;
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformError &e) {
        // The failure goes on as it is (its kind decides what the console does next);
        // only a wordless one gets words.
        errorMessage = e.message.isEmpty() ? QStringLiteral("WHIP publish failed. Check network and try again.")
                                           : e.message;
        notify();
        // `errorMessage` was filled just above, so the caller gets the same words the operator
        // sees, with the code and details kept.
        if (e.message.isEmpty())
            throw PlatformError(e.code, *errorMessage, e.details);
        // The bare `throw` passes on the caught object with its full type; `throw e` would cut it
        // down to a PlatformError.
        throw;
    } catch (...) {
        errorMessage = operatorText(failure);
        notify();
        throw;
    }
}

// Waits as `goLive` does, but a failure is only thrown: `m_reconnecting` stays set and the error
// line is left alone, so the caller can try again. Success, `goLive` or `stopPublish` lowers the
// flag.
QCoro::Task<> MixerBridge::reconnect(QString whipUrl)
{
    QPointer<MixerBridge> self(this);
    // Set before the attempt starts, because the engine may report while `runGoLive` is still in
    // its first steps.
    m_reconnecting = true;
    // Cleared so that the outage of an earlier reconnect is not taken for this one's.
    lastOutage.reset();
    publishState = MixerPublishState::reconnecting;
    notify();

    auto outcome = std::make_shared<GoLiveOutcome>();
    runGoLive(&_bindEngine(), whipUrl, outcome);
    if (!outcome->done)
        co_await waitForSignal(outcome.get(), &GoLiveOutcome::finished, goLiveLimit, *m_clock);
    if (!self)
        co_return;
    // Both tests are needed: `failure` is also empty when the time ran out.
    if (outcome->done && !outcome->failure) {
        m_reconnecting = false;
        publishState = MixerPublishState::connected;
        errorMessage.reset();
        notify();
        co_return;
    }
    if (!outcome->done)
        throw EngineError(EngineFailure::timedOut, QStringLiteral("WHIP publish did not finish in time."));
    std::rethrow_exception(outcome->failure);
}

QCoro::Task<> MixerBridge::stopPublish()
{
    QPointer<MixerBridge> self(this);
    // Lowered before the await so that reports of the stop are applied and not held back as steps
    // of a reconnect.
    m_reconnecting = false;
    co_await _bindEngine().stopPublish();
    if (!self)
        co_return;
    // Lowered again because a `reconnect` begun during the await would have raised it.
    m_reconnecting = false;
    publishState = MixerPublishState::idle;
    notify();
}

void MixerBridge::showPublishError(const QString &text)
{
    errorMessage = text;
    notify();
}

void MixerBridge::startRecording(QString path)
{
    try {
        _bindEngine().startRecording(path);
    } catch (const PlatformError &e) {
        // The message goes to the error line and the exception to the caller, so both learn of the
        // failure.
        errorMessage = e.message;
        notify();
        throw;
    }
}

QCoro::Task<> MixerBridge::stopRecording()
{
    co_await _bindEngine().stopRecording();
}

QCoro::Task<> MixerBridge::stopScriptureListen()
{
    // Never fails: the recogniser's audio simply stops.
    stopSpeechAudio();
    co_return;
}

bool MixerBridge::startSpeechAudio(Sink sink)
{
    // Does not build an engine: without one it returns false and the sink is discarded.
    return m_engine && m_engine->startScriptureListen(std::move(sink));
}

void MixerBridge::stopSpeechAudio()
{
    if (m_engine)
        m_engine->stopScriptureListen();
}

QCoro::Task<std::optional<QString>> MixerBridge::queueTrack(LibraryAsset asset)
{
    // Asset 42 gets the track id `asset-42`, so queueing it twice hands the engine the same id
    // both times.
    co_return co_await queueRaw(asset.id, QStringLiteral("asset-%1").arg(asset.id), std::nullopt, asset.title, asset.url);
}

QCoro::Task<std::optional<QString>> MixerBridge::queueRaw(std::optional<qint64> assetId, QString trackId,
                                                          std::optional<QString> localPath, QString title, QString url)
{
    // A local copy wins over the url, and an empty path counts as no copy.
    const QString source = localPath && !localPath->isEmpty() ? *localPath : url;
    co_return co_await _bindEngine().queueTrack(assetId, trackId, title, source);
}

QCoro::Task<> MixerBridge::play(QString trackId)
{
    co_await _bindEngine().play(trackId);
}

QCoro::Task<> MixerBridge::pause(QString trackId)
{
    co_await _bindEngine().pause(trackId);
}

std::optional<qint64> MixerBridge::trackPositionMs(const QString &trackId) const
{
    // Reads `m_engine` directly, so asking for a position never builds an engine.
    const TrackPlayer *player = m_engine ? m_engine->playerOf(trackId) : nullptr;
    return player ? player->positionMs() : std::nullopt;
}

QCoro::Task<> MixerBridge::remove(QString trackId)
{
    co_await _bindEngine().remove(trackId);
}

void MixerBridge::move(const QString &trackId, qsizetype index)
{
    _bindEngine().move(trackId, index);
}

QCoro::Task<> MixerBridge::clearTracks()
{
    co_await _bindEngine().clearTracks();
}

void MixerBridge::clearError()
{
    errorMessage.reset();
    notify();
}

namespace {
// Owns the engine, which therefore lives in the coroutine's frame until both steps are over. Each
// step has its own try, so a failed stop does not skip `dispose`. Nobody awaits the task, so
// errors end here.
QCoro::Task<> retire(std::unique_ptr<StudioMixer> engine)
{
    try {
        co_await engine->stopPublish();
    } catch (...) {
    }
    try {
        co_await engine->dispose();
    } catch (...) {
    }
}
} // namespace

void MixerBridge::dispose()
{
    hostChannelBound = false;
    // A running timer means fader positions not yet written; they are kept now instead of waiting
    // for it.
    if (m_gainSaver.isActive())
        keepGains();
    // Receivers of `changed` are cut off before the engine goes, so none is called while it shuts
    // down. They must connect again to hear from this bridge later.
    disconnect(this, &MixerBridge::changed, nullptr, nullptr);
    // The move leaves `m_engine` null, so a second `dispose` finds no engine to retire and the
    // destructor skips its call.
    if (m_engine)
        retire(std::move(m_engine)); // the engine lives in that task until it has stopped
}

} // namespace korvel

#include "mixer_bridge.moc"
