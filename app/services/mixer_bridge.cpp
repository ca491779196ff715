/*
 * Sits between the console and the audio engine. Commands go down as calls on a StudioMixer
 * created when first needed; the engine's JSON reports come back through _onHostMessage, which
 * updates the state fields and ends in notify(). Voice and master settings are read from the
 * preferences at construction and handed to the engine once it exists. Going live and reconnecting
 * wait for the engine only up to goLiveLimit, and m_reconnecting decides how publish reports are
 * read meanwhile. Several coroutines hold a QPointer across a wait, because the bridge may be
 * destroyed while they are suspended.
 */
#include "services/mixer_bridge.h"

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

// Linear in dB between the floor (negative) and 0 dB, capped at 1 above that. Were the floor -60,
// a peak of -15 would give 45 / 60 = 0.75.
double meterPosition(double peakDb)
{
    if (!(peakDb > kMeterFloorDb)) // NaN too
        return 0;
    return std::min(1.0, (peakDb - kMeterFloorDb) / -kMeterFloorDb);
}

// The inverse of meterPosition on the scale: 0 gives the floor and 1 gives 0 dB, with positions
// outside clamped first. With a floor of -60, 0.75 gives -60 * 0.25 = -15.
double meterDb(double position)
{
    return kMeterFloorDb * (1 - std::clamp(position, 0.0, 1.0));
}

namespace {

Q_LOGGING_CATEGORY(lcAudio, "korvel.audio")

// A peak in dBFS as its place on the meters; none (silence) or anything else lights nothing.
double meterLevel(const Json &message, const char *key)
{
    return meterPosition(read::optionalNumber(message, key).value_or(-INFINITY));
}

// The list is complete before it is returned, so a bad item throws before the caller assigns
// anything and the earlier list stays. When there is no list under the key, the result is empty.
template <typename Record>
QList<Record> listOf(const Json &message, const char *key)
{
    QList<Record> records;
    if (const Json *items = read::list(message, key)) {
        for (const Json &item : *items) {
            if (!item.is_object())
                throw DecodeError(QStringLiteral("\"%1\" must hold objects").arg(QLatin1String(key)));
            records.append(Record::fromJson(item));
        }
    }
    return records;
}

// Completion of an engine goLive that the bridge may stop waiting for.
class GoLiveOutcome : public QObject
{
    Q_OBJECT
public:
    // Set before finished() is emitted. A waiter must test it first, since a signal that has
    // already passed cannot be waited for.
    bool done = false;
    // Null when goLive ended normally; otherwise its exception, kept for whoever waits.
    std::exception_ptr failure;
signals:
    void finished();
};

// Runs the engine's goLive to its end even if the caller stops waiting. The outcome is shared so
// that it outlives such a caller, and an exception is stored instead of thrown because nobody
// awaits this task.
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

// Only the id is required; without it the track could not be addressed by later commands, so the
// whole report is rejected.
MixerTrack MixerTrack::fromJson(const Json &json)
{
    MixerTrack track;
    const auto id = read::optionalText(json, "id");
    if (!id)
        throw DecodeError(QStringLiteral("a track needs a text \"id\""));
    track.id = *id;
    track.title = read::text(json, "title", QStringLiteral("Audio"));
    read::integer(json, "assetId");
    track.ready = read::boolean(json, "ready", false);
    track.playing = read::boolean(json, "playing", false);
    read::optionalNumber(json, "currentTime");
    const std::optional<double> duration = read::optionalNumber(json, "duration");
    // A zero or negative duration counts as unknown and leaves durationSeconds as it was built.
    if (duration && *duration > 0)
        track.durationSeconds = duration;
    return track;
}

AudioInputDevice AudioInputDevice::fromJson(const Json &json)
{
    return AudioInputDevice{read::text(json, "deviceId", {}), read::text(json, "label", QStringLiteral("Microphone"))};
}

namespace {
// One table serves both directions: setVoice looks up the text for a value, keptVoice the value
// for a text. Changing a text here makes choices already stored under the old one fall back to the
// default.
const std::array<std::pair<HumMains, const char *>, 4> kHumTexts{
    {{HumMains::both, "both"}, {HumMains::fifty, "50"}, {HumMains::sixty, "60"}, {HumMains::off, "off"}}};
const std::array<std::pair<VoiceHold, const char *>, 3> kHoldTexts{
    {{VoiceHold::automatic, "auto"}, {VoiceHold::speech, "speech"}, {VoiceHold::music, "music"}}};

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }
} // namespace

MixerBridge::MixerBridge(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_voice(keptVoice(preferences))
    , m_master(keptMaster(preferences))
{
}

// dispose() moves the engine into a task of its own, so destruction does not wait for it to stop.
// After an earlier dispose() the pointer is empty and nothing is left to do.
MixerBridge::~MixerBridge()
{
    if (m_engine)
        dispose();
}

// Creates the engine on the first command that needs it and hands out the same one until dispose()
// takes it away.
StudioMixer &MixerBridge::_bindEngine()
{
    if (!m_engine) {
        // The engine can outlive the bridge while retire() stops it, so its callback checks this
        // pointer rather than relying on a captured this.
        QPointer<MixerBridge> self(this);
        m_engine = std::make_unique<StudioMixer>([self](const Json &message) {
            if (self)
                self->_onHostMessage(QByteArray::fromStdString(message.dump()));
        });
        // Settings may have been chosen or restored before there was an engine, so a new one gets
        // them before any command runs on it.
        m_engine->setVoice(voice());
        m_engine->setMaster(master());
    }
    return *m_engine;
}

void MixerBridge::_ensureListen()
{
    // No native mixer host exists on this platform; the flag keeps the bridge's bookkeeping.
    hostChannelBound = true;
}

// Takes one report from the engine. Its type picks the fields to update; a branch that runs to the
// end reaches notify(), and one that returns early announces nothing. An unknown type changes no
// field but still notifies.
void MixerBridge::_onHostMessage(const QByteArray &text)
{
    try {
        const Json message = Json::parse(text.constData(), text.constData() + text.size());
        if (!message.is_object())
            return;
        const QString type = read::text(message, "type", {});
        if (type == QLatin1String("ready")) {
            engineReady = true;
            statusMessage = QStringLiteral("Native mixer ready");
        } else if (type == QLatin1String("levels")) {
            // Copies the displayed fields into one tuple for the before-and-after comparison. A
            // new meter field must be added here too, or a report that changes only that field
            // would redraw nothing.
            const auto shown = [this] {
                return std::tuple{masterLevel, micLevel, playlistLevel, micPreLevel, playlistPreLevel, micMusic,
                                  masterPeak, shortTermLoudness, integratedLoudness, atCeiling};
            };
            const auto before = shown();
            // A missing or non-finite loudness becomes none instead of a number; a reading of -85
            // is shown as -70.
            const auto lufs = [&message](const char *key) -> std::optional<double> {
                const auto value = read::optionalNumber(message, key);
                return value && std::isfinite(*value) ? std::optional(std::clamp(*value, -70.0, 10.0)) : std::nullopt;
            };
            shortTermLoudness = lufs("short_term");
            integratedLoudness = lufs("integrated");
            atCeiling = read::optionalBoolean(message, "at_ceiling").value_or(false);
            masterLevel = meterLevel(message, "master");
            micLevel = meterLevel(message, "mic");
            playlistLevel = meterLevel(message, "playlist");
            micPreLevel = meterLevel(message, "mic_pre");
            playlistPreLevel = meterLevel(message, "playlist_pre");
            micMusic = read::optionalBoolean(message, "mic_music").value_or(false);
            // A louder level replaces the held peak at once; otherwise the peak loses 8 percent
            // with each report, so 0.50 falls to 0.46 and then to about 0.42.
            masterPeak = masterLevel > masterPeak ? masterLevel : masterPeak * 0.92;
            // Without this cut-off the peak would keep shrinking by tiny steps during silence, and
            // each report would differ from the last and cause a redraw.
            if (masterPeak < 1e-4)
                masterPeak = 0;
            // Silence reported again changes nothing: nobody redraws for it.
            if (before == shown())
                return;
        } else if (type == QLatin1String("tracks")) {
            tracks = listOf<MixerTrack>(message, "tracks");
        } else if (type == QLatin1String("devices")) {
            inputs = listOf<AudioInputDevice>(message, "inputs");
            selectedInputId = read::optionalText(message, "selected");
        } else if (type == QLatin1String("outputs")) {
            outputs = listOf<AudioInputDevice>(message, "outputs");
            selectedOutputId = read::optionalText(message, "selected");
        } else if (type == QLatin1String("status")) {
            statusMessage = read::optionalText(message, "message");
            errorMessage.reset();
        } else if (type == QLatin1String("publish")) {
            // The order of these tests matters: "lost" is handled before the reconnect guard, and
            // the guard comes before the plain states, so that during a reconnect a "failed" or
            // "idle" from the attempt does not end the reconnecting display.
            const QString state = read::text(message, "state", QStringLiteral("idle"));
            const QString text = read::text(message, "message", {});
            if (state == QLatin1String("lost")) {
                // Only a publication that was up can be lost; a stopped one stays stopped.
                if (publishState == MixerPublishState::connected || publishState == MixerPublishState::reconnecting)
                    publishState = MixerPublishState::reconnecting;
            } else if (m_reconnecting && state != QLatin1String("connected")) {
                // The steps of a reconnect attempt: still reconnecting until it is through.
            } else if (state == QLatin1String("connecting") || state == QLatin1String("connected")) {
                // A negative outage counts as 0. A report without the number leaves the earlier
                // value in place, which is why reconnect() empties it first.
                if (const auto outage = read::optionalNumber(message, "outageMs"))
                    lastOutage = std::chrono::milliseconds(qint64(std::max(0.0, *outage)));
                publishState = state == QLatin1String("connecting") ? MixerPublishState::connecting
                                                                    : MixerPublishState::connected;
                errorMessage.reset();
                if (!text.isEmpty())
                    statusMessage = text;
            } else if (state == QLatin1String("failed")) {
                publishState = MixerPublishState::failed;
                errorMessage = text.isEmpty()
                    ? QStringLiteral("WHIP publish failed. Check network and try Go live again.")
                    : text;
            } else {
                // A missing state, or one not named above, also ends here.
                publishState = MixerPublishState::idle;
            }
        } else if (type == QLatin1String("recording")) {
            const QString state = read::text(message, "state", QStringLiteral("off"));
            // Only "on" counts as recording, so a "failed" report also turns the flag off, while
            // its path is still taken for the error text below.
            recording = state == QLatin1String("on");
            recordingPath = read::optionalText(message, "path");
            recordedSeconds = read::optionalNumber(message, "seconds").value_or(0.0);
            if (state == QLatin1String("failed"))
                errorMessage = QStringLiteral("Recording stopped — %1 The file keeps what was recorded until then: %2")
                                   .arg(read::text(message, "message", QStringLiteral("the file could not be written.")),
                                        recordingPath.value_or(QString()));
        } else if (type == QLatin1String("scriptureSpeech") || type == QLatin1String("scriptureSpeechStatus")
                   || type == QLatin1String("scriptureSpeechError")) {
            // These reports change nothing the bridge shows, so they leave before notify().
            return;
        } else if (type == QLatin1String("link")) {
            link = LinkReport{read::optionalNumber(message, "fraction_lost").value_or(0),
                              read::optionalNumber(message, "jitter_ms").value_or(0),
                              read::optionalNumber(message, "rtt_ms").value_or(0)};
            // Grows with each link report, so two reports with equal figures can still be told
            // apart.
            ++linkReports;
        } else if (type == QLatin1String("dropout")) {
            // At least 1 ms: a report with no duration, or one that truncates to 0 such as 0.4,
            // still counts as a dropout.
            const qint64 ms = std::max<qint64>(1, qint64(read::optionalNumber(message, "ms").value_or(1)));
            qCWarning(lcAudio, "Audio dropped for %lld ms (%s).", ms,
                      qPrintable(read::text(message, "cause", QStringLiteral("late"))));
            ++dropouts;
            droppedMs += ms;
            const qint64 intervalMs = std::chrono::milliseconds(dropoutNoticeInterval).count();
            // Each dropout is logged and counted, but the operator's notice is renewed at most
            // once per interval. The timer is invalid until the first dropout, which is therefore
            // announced at once. With an interval of 10 s, dropouts at 0, 4 and 12 s would give
            // notices for the first and third.
            if (!m_sinceDropoutNotice.isValid() || m_sinceDropoutNotice.elapsed() >= intervalMs) {
                m_sinceDropoutNotice.start();
                m_dropoutNotice = QStringLiteral("Audio dropped for %1 ms — this computer is overloaded.").arg(ms);
            }
        } else if (type == QLatin1String("error")) {
            // An error report without words is ignored, so it cannot replace a useful message with
            // a blank one.
            const QString text = read::text(message, "message", {});
            if (!text.isEmpty())
                errorMessage = text;
        }
        notify();
    } catch (const std::exception &) {
        // A malformed report is dropped: the engine never hears of it, nobody is notified.
    }
}

// Ready is withdrawn first and granted again when start() returns. A "ready" report sets the same
// fields, so it does no harm if that arrives earlier. An exception from start() goes to the
// caller.
QCoro::Task<> MixerBridge::startEngine()
{
    _ensureListen();
    engineReady = false;
    statusMessage = QStringLiteral("Starting native mixer…");
    notify();
    QPointer<MixerBridge> self(this);
    co_await _bindEngine().start();
    // The bridge may have been destroyed during the wait; touching a member after that would be
    // undefined behaviour.
    if (!self)
        co_return;
    engineReady = true;
    statusMessage = QStringLiteral("Native mixer ready");
    notify();
}

// The flag is raised only once the engine has succeeded. If it throws, the flag and the shown
// error stay as they were.
QCoro::Task<> MixerBridge::armMic()
{
    QPointer<MixerBridge> self(this);
    co_await _bindEngine().armMic();
    if (!self)
        co_return;
    micArmed = true;
    errorMessage.reset();
    notify();
}

// Prompts only where an answer is still open: "authorized" gives true at once, "denied" gives
// false without asking again, and any other status leads to a request if promptAllowed, otherwise
// to false.
QCoro::Task<bool> MixerBridge::ensureMicAccess(bool promptAllowed)
{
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
    // The answer is a local of this coroutine, so it can be returned even when the bridge is gone.
    if (!self)
        co_return granted;
    // Read again from the engine, because the request may have changed the permission.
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

// Choosing "none" erases the remembered device instead of storing the word, so it does not come
// back as a device id.
void MixerBridge::_persistMicDevice(const QString &deviceId)
{
    if (deviceId == QLatin1String("none"))
        m_preferences.remove(micDeviceKey);
    else
        m_preferences.setText(micDeviceKey, deviceId);
}

// The choice is shown and announced before the engine acts on it. It is written to the preferences
// only after the engine call has returned, so a device that makes it throw is not remembered.
QCoro::Task<> MixerBridge::setInputDevice(QString deviceId)
{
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
    if (self)
        _persistMicDevice(deviceId);
}

// Unlike the input, this choice is not written to the preferences here. No member is touched after
// the wait, so no QPointer is needed.
QCoro::Task<> MixerBridge::setOutputDevice(QString deviceId)
{
    selectedOutputId = deviceId;
    notify();
    co_await _bindEngine().setOutputDevice(deviceId);
}

// Yields no list itself: inputs is filled in _onHostMessage by a "devices" report.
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

// Starts a publication at the operator's request, waiting at most goLiveLimit. While the bridge
// exists, a failure sets the failed state and an error text and is then thrown to the caller, who
// must handle it. If the bridge is destroyed meanwhile, the call ends quietly.
QCoro::Task<> MixerBridge::goLive(QString whipUrl)
{
    QPointer<MixerBridge> self(this);
    // Ends any reconnect in progress, so that "failed" and "idle" reports count again.
    m_reconnecting = false;
    publishState = MixerPublishState::connecting;
    errorMessage.reset();
    notify();

    auto outcome = std::make_shared<GoLiveOutcome>();
    runGoLive(&_bindEngine(), whipUrl, outcome);
    // The attempt may have ended without ever suspending. Its signal has then already passed, and
    // waiting for it would use up the whole limit.
    if (!outcome->done) {
        // The engine's attempt is not stopped at the limit: its later reports still apply.
        co_await waitForSignal(outcome.get(), &GoLiveOutcome::finished, goLiveLimit);
    }
    if (!self)
        co_return;

    std::exception_ptr failure = outcome->failure;
    // A timeout is turned into an exception, so that it takes the same way out as a failure from
    // the engine.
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
        if (e.message.isEmpty())
            throw PlatformError(e.code, *errorMessage, e.details);
        // A bare throw keeps the exception's real type; throwing e would cut a derived one down to
        // PlatformError.
        throw;
    } catch (...) {
        errorMessage = operatorText(failure);
        notify();
        throw;
    }
}

// Like goLive, but a failed attempt writes no error text and leaves both the state and
// m_reconnecting as they are, so the console goes on showing a reconnect. The exception tells the
// caller, who can try again or end it with stopPublish().
QCoro::Task<> MixerBridge::reconnect(QString whipUrl)
{
    QPointer<MixerBridge> self(this);
    m_reconnecting = true;
    // Emptied so that a value found after success was reported during this reconnect and not an
    // earlier one.
    lastOutage.reset();
    publishState = MixerPublishState::reconnecting;
    notify();

    auto outcome = std::make_shared<GoLiveOutcome>();
    runGoLive(&_bindEngine(), whipUrl, outcome);
    if (!outcome->done)
        co_await waitForSignal(outcome.get(), &GoLiveOutcome::finished, goLiveLimit);
    if (!self)
        co_return;
    if (outcome->done && !outcome->failure) {
        // The guard in _onHostMessage has done its work; left set, it would hide a later "failed"
        // or "idle" report.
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
    // Cleared before the wait, so that reports sent while stopping are applied and not skipped as
    // steps of a reconnect.
    m_reconnecting = false;
    co_await _bindEngine().stopPublish();
    if (!self)
        co_return;
    // Cleared again, because a reconnect() may have set it while this call was suspended.
    m_reconnecting = false;
    publishState = MixerPublishState::idle;
    notify();
}

void MixerBridge::showPublishError(const QString &text)
{
    errorMessage = text;
    notify();
}

// Does not set the recording flag; the engine's "recording" report does that. A platform error is
// both shown and passed on, so the caller must still handle it.
void MixerBridge::startRecording(QString path)
{
    try {
        _bindEngine().startRecording(path);
    } catch (const PlatformError &e) {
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
    // Nothing is awaited here; this keyword makes the function a coroutine, so it can be awaited
    // like the other stops.
    co_return;
}

// Looks at m_engine directly, since _bindEngine() would create an engine just to listen to it.
// Without one the answer is false and the sink is not used.
bool MixerBridge::startSpeechAudio(Sink sink)
{
    return m_engine && m_engine->startScriptureListen(std::move(sink));
}

void MixerBridge::stopSpeechAudio()
{
    if (m_engine)
        m_engine->stopScriptureListen();
}

// The track id is derived from the asset, so asset 42 is always queued as "asset-42". No local
// path is given, which makes queueRaw use the URL.
QCoro::Task<std::optional<QString>> MixerBridge::queueTrack(LibraryAsset asset)
{
    co_return co_await queueRaw(asset.id, QStringLiteral("asset-%1").arg(asset.id), std::nullopt, asset.title, asset.url);
}

QCoro::Task<std::optional<QString>> MixerBridge::queueRaw(std::optional<qint64> assetId, QString trackId,
                                                          std::optional<QString> localPath, QString title, QString url)
{
    // A local file wins over the URL; an empty path is treated like a missing one.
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

// None when there is no engine, when it has no player for this id, or when the player has no
// position to give.
std::optional<qint64> MixerBridge::trackPositionMs(const QString &trackId) const
{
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

void MixerBridge::setGains(std::optional<double> master, std::optional<double> playlist, std::optional<double> mic)
{
    _bindEngine().setGains(master, playlist, mic);
}

void MixerBridge::setCues(std::optional<bool> playlist, std::optional<bool> mic)
{
    _bindEngine().setCues(playlist, mic);
}

void MixerBridge::setMutes(std::optional<bool> playlist, std::optional<bool> mic)
{
    _bindEngine().setMutes(playlist, mic);
}

void MixerBridge::setMono(bool mono)
{
    _bindEngine().setMono(mono);
}

// A new operator gets every voice stage and the limiter; the automatic level waits to be asked.
VoiceSettings MixerBridge::keptVoice(const Preferences &preferences)
{
    VoiceSettings settings;
    // Holds unless a stored text matches the table below; a missing or unknown text matches
    // nothing.
    settings.hum = HumMains::both;
    // Compared with "off", not with "on", so that a missing or unreadable value leaves the stage
    // switched on. The next two work the same way.
    settings.lowCut = preferences.text(lowCutKey) != QStringLiteral("off");
    settings.noise = preferences.text(noiseKey) != QStringLiteral("off");
    settings.level = preferences.text(levelKey) != QStringLiteral("off");
    const QString hum = preferences.text(humKey).value_or(QString());
    for (const auto &[mains, text] : kHumTexts)
        if (hum == QLatin1String(text))
            settings.hum = mains;
    const QString hold = preferences.text(holdKey).value_or(QString());
    for (const auto &[held, text] : kHoldTexts)
        if (hold == QLatin1String(text))
            settings.hold = held;
    return settings;
}

// The bridge's copy, the preferences and the engine must change together; otherwise the next start
// would bring back a sound other than the one last chosen.
void MixerBridge::setVoice(VoiceSettings settings)
{
    m_voice = settings;
    m_preferences.setText(lowCutKey, onOff(settings.lowCut));
    for (const auto &[mains, text] : kHumTexts)
        if (mains == settings.hum)
            m_preferences.setText(humKey, QLatin1String(text));
    m_preferences.setText(noiseKey, onOff(settings.noise));
    m_preferences.setText(levelKey, onOff(settings.level));
    for (const auto &[held, text] : kHoldTexts)
        if (held == settings.hold)
            m_preferences.setText(holdKey, QLatin1String(text));
    _bindEngine().setVoice(settings);
    notify();
}

MasterSettings MixerBridge::keptMaster(const Preferences &preferences)
{
    MasterSettings settings;
    settings.limiter = preferences.text(limiterKey) != QStringLiteral("off");
    // The opposite default to the limiter: only a stored "on" enables it.
    settings.autoLevel = preferences.text(autoLevelKey) == QStringLiteral("on");
    bool number = false;
    const double target = preferences.text(loudnessTargetKey).value_or(QString()).toDouble(&number);
    // Streamed speech sits between about -23 (broadcast) and -14 LUFS (music services).
    if (number && std::isfinite(target))
        settings.target = std::clamp(target, -30.0, -10.0);
    return settings;
}

void MixerBridge::setMaster(MasterSettings settings)
{
    m_master = settings;
    m_preferences.setText(limiterKey, onOff(settings.limiter));
    m_preferences.setText(autoLevelKey, onOff(settings.autoLevel));
    _bindEngine().setMaster(settings);
    notify();
}

void MixerBridge::restartLoudness()
{
    _bindEngine().restartLoudness();
    // Dropped at once, so the figure from before the restart is not shown until the next levels
    // report arrives.
    integratedLoudness.reset();
    notify();
}

void MixerBridge::clearError()
{
    errorMessage.reset();
    notify();
}

namespace {
// Owns the engine until both steps have ended. Each has its own try block, so a failing
// stopPublish() does not keep dispose() from running; errors end here because nobody awaits this
// task.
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
    // Cuts off the listeners before the engine begins to stop, so reports arriving during the stop
    // no longer reach them through changed().
    disconnect(this, &MixerBridge::changed, nullptr, nullptr);
    if (m_engine)
        retire(std::move(m_engine)); // the engine lives in that task until it has stopped
}

} // namespace korvel

#include "mixer_bridge.moc"
