// The engine's playlist and the desk's strips: what goes into the program, and how loud.
#include "engine/studio_track.h"
#include "engine/engine_error.h"
#include "engine/program_mix.h"
#include "engine/gain_stage.h"
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// Keeps the playlist as an ordered list of owned tracks and the desk's settings as stored values,
// and hands the settings to the program mix when there is one. A track enters through queueTrack,
// which shows it at once and marks it ready after its file is fetched and loaded; play refuses a
// track without that mark. The list can change while a coroutine waits, so before recording a
// result it looks the track up again and compares it with the entry it began with. List changes
// are reported as a whole snapshot.
const QString kReplaced = QStringLiteral("The track was replaced while it loaded.");

// Gives an iterator rather than a track, so that callers can replace, erase or move the entry in
// place; end() means the id is not queued.
template <typename Tracks>
auto findTrack(Tracks &tracks, const QString &id)
{
    return std::find_if(tracks.begin(), tracks.end(), [&id](const auto &t) { return t->id == id; });
}
} // namespace

StudioMixer::WinTrack *StudioMixer::track(const QString &id) const
{
    const auto it = findTrack(m_tracks, id);
    return it != m_tracks.end() ? it->get() : nullptr;
}

TrackPlayer *StudioMixer::playerOf(const QString &trackId) const
{
    WinTrack *t = track(trackId);
    return t ? t->player.get() : nullptr;
}

QCoro::Task<QString> StudioMixer::queueTrack(std::optional<qint64> assetId, QString trackId, QString title, QString source)
{
    QPointer<StudioMixer> self(this);
    auto fresh = std::make_unique<WinTrack>();
    fresh->id = trackId;
    fresh->title = title;
    fresh->assetId = assetId;
    // The address stands for this one request. Queueing the same id again makes another entry,
    // which a comparison of ids alone would not notice.
    WinTrack *entry = fresh.get();
    auto it = findTrack(m_tracks, trackId);
    if (it != m_tracks.end()) {
        (*it)->dispose();
        *it = std::move(fresh); // keeps its place in the order
    } else {
        m_tracks.push_back(std::move(fresh));
    }
    _emitTracks();
    try {
        const QString path = co_await m_trackCache.localFile(trackId, source);
        // self is tested first because track() reads the engine's own list. A track removed or
        // cleared meanwhile ends here too, as the lookup then gives null.
        if (!self || track(trackId) != entry)
            throw EngineError(EngineFailure::queue, kReplaced);
        const auto duration = co_await entry->player->load(path);
        if (!self || track(trackId) != entry)
            throw EngineError(EngineFailure::queue, kReplaced);
        entry->ready = true;
        // An unknown duration is kept as 0.
        entry->durationMs = duration.value_or(0);
        _emitTracks();
        co_return path;
    } catch (const std::exception &e) {
        const auto *engine = dynamic_cast<const EngineError *>(&e);
        // An EngineError keeps its own kind through the rethrow; other exceptions count as queue
        // failures.
        const EngineFailure kind = engine ? engine->kind : EngineFailure::queue;
        const QString reason = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
        if (self) {
            // Searched by address, not by id: when a newer entry has taken over the id, that one
            // must stay in the list.
            auto pos = std::find_if(m_tracks.begin(), m_tracks.end(), [&](const auto &t) { return t.get() == entry; });
            if (pos != m_tracks.end()) {
                (*pos)->dispose();
                m_tracks.erase(pos);
            }
            _emitTracks();
        }
        throw EngineError(kind, QStringLiteral("Could not queue that track. ") + reason);
    }
}

QCoro::Task<> StudioMixer::play(QString trackId)
{
    WinTrack *entry = track(trackId);
    // A track still loading is already in the list, so being found is not enough.
    if (!entry || !entry->ready)
        throw EngineError(EngineFailure::play, QStringLiteral("That track is not in the playlist. Press Queue, then Play."));
    QPointer<StudioMixer> self(this);
    // Held while it goes back to its start, then into a fresh inlet: nothing decoded
    // before the seek reaches the program.
    co_await entry->player->pause();
    co_await entry->player->seekToStart();
    entry->player->setInlet(mix().openTrack());
    co_await entry->player->play();
    if (!self || track(trackId) != entry)
        co_return;
    entry->playing = true;
    // Each play connects again; without this, a track played twice would run the handler twice
    // when it completes.
    disconnect(entry->player.get(), &TrackPlayer::completed, this, nullptr);
    connect(entry->player.get(), &TrackPlayer::completed, this, [this, entry] {
        entry->playing = false;
        _emitTracks();
    });
    _emitTracks();
    if (m_linkState == QLatin1String("connected"))
        report(reports::Status{QStringLiteral("Playing “%1” on air.").arg(entry->title)});
}

QCoro::Task<> StudioMixer::pause(QString trackId)
{
    WinTrack *entry = track(trackId);
    if (!entry)
        co_return;
    QPointer<StudioMixer> self(this);
    co_await entry->player->pause();
    if (!self || track(trackId) != entry)
        co_return;
    entry->playing = false;
    _emitTracks();
}

QCoro::Task<> StudioMixer::remove(QString trackId)
{
    auto it = findTrack(m_tracks, trackId);
    if (it != m_tracks.end()) {
        // Taken out of the list before it is disposed, so lookups no longer find it by then.
        std::unique_ptr<WinTrack> gone = std::move(*it);
        m_tracks.erase(it);
        gone->dispose();
    }
    _emitTracks();
    co_return;
}

void StudioMixer::move(const QString &trackId, qsizetype index)
{
    auto it = findTrack(m_tracks, trackId);
    if (it == m_tracks.end())
        return;
    std::unique_ptr<WinTrack> moved = std::move(*it);
    m_tracks.erase(it);
    // Clamped to the list without the moved track, so index is its final place: in A B C D, moving
    // A to 2 gives B C A D, and moving it to 9 puts it last.
    const auto to = std::clamp<qsizetype>(index, 0, qsizetype(m_tracks.size()));
    m_tracks.insert(m_tracks.begin() + to, std::move(moved));
    _emitTracks();
}

QCoro::Task<> StudioMixer::clearTracks()
{
    for (const auto &t : m_tracks)
        t->dispose();
    // A queueTrack still waiting finds its entry gone when it resumes, and fails.
    m_tracks.clear();
    _emitTracks();
    co_return;
}

void StudioMixer::setGains(std::optional<double> master, std::optional<double> playlist, std::optional<double> mic)
{
    // An absent value leaves that gain as it was. The stored value counts even without a mix,
    // since mix() applies it on creation.
    if (master) {
        m_desk.masterGain = *master;
        if (m_mix)
            m_mix->setMasterGain(m_desk.masterGain);
    }
    if (playlist)
        m_desk.playlistGain = *playlist;
    if (mic)
        m_desk.micGain = *mic;
    _applyMicStrip();
    _applyPlaylistVolume();
}

void StudioMixer::setCues(std::optional<bool> playlist, std::optional<bool> mic)
{
    if (playlist)
        m_desk.playlistCued = *playlist;
    if (mic)
        m_desk.micCued = *mic;
    _applyMicStrip();
    _applyPlaylistVolume();
}

void StudioMixer::setMutes(std::optional<bool> playlist, std::optional<bool> mic)
{
    if (playlist)
        m_desk.playlistMuted = *playlist;
    if (mic)
        m_desk.micMuted = *mic;
    _applyMicStrip();
    _applyPlaylistVolume();
}

void StudioMixer::setMono(bool mono)
{
    m_desk.mono = mono;
    if (m_mix)
        m_mix->setMono(mono);
}

void StudioMixer::setVoice(VoiceSettings settings)
{
    m_voice = settings;
    if (m_mix)
        m_mix->setVoice(settings);
}

void StudioMixer::setMaster(MasterSettings settings)
{
    m_master = settings;
    if (m_mix)
        m_mix->setMaster(settings);
}

void StudioMixer::restartLoudness()
{
    if (m_mix)
        m_mix->restartLoudness();
}

void StudioMixer::_applyMicStrip()
{
    // Tests m_mix instead of calling mix(), so that touching a fader does not create the mix.
    if (!m_mix)
        return;
    m_mix->setStrip(ProgramMix::Strip::Mic, {m_desk.micGain, m_desk.micMuted, m_desk.micCued});
}

double StudioMixer::_applyPlaylistVolume()
{
    if (m_mix)
        m_mix->setStrip(ProgramMix::Strip::Playlist, {m_desk.playlistGain, m_desk.playlistMuted, m_desk.playlistCued});
    // Cue only lets the operator listen; it never changes what is on air.
    return m_desk.playlistMuted ? 0.0 : GainStage::sanitized(m_desk.playlistGain);
}

void StudioMixer::_emitTracks()
{
    reports::Tracks shown;
    // Durations are kept in milliseconds and reported in seconds: 1500 becomes 1.5.
    for (const auto &t : m_tracks)
        shown.tracks.push_back({t->id, t->title, t->assetId, t->ready, t->playing, double(t->durationMs) / 1000.0});
    report(shown);
}

} // namespace korvel
