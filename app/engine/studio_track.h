#pragma once

#include "engine/studio_mixer.h"
#include "engine/track_player.h"

#include <memory>
#include <optional>

namespace korvel {

// A queued track of the engine's playlist and its player.
struct StudioMixer::WinTrack {
    QString id;
    QString title;
    std::optional<qint64> assetId;
    std::unique_ptr<TrackPlayer> player = std::make_unique<TrackPlayer>();
    bool ready = false;
    bool playing = false;
    qint64 durationMs = 0;

    ~WinTrack() { dispose(); }
    void dispose() { player->dispose(); }
};

} // namespace korvel
