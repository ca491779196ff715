#pragma once

namespace korvel {

// The desk's strips as the operator set them. The faders' positions are kept per
// computer; mutes, cues and mono start off with every console.
struct DeskSettings {
    double micGain = 1;
    double playlistGain = 1;
    double masterGain = 1;
    bool micMuted = false;
    bool playlistMuted = false;
    bool micCued = false;
    bool playlistCued = false;
    bool mono = false;

    bool operator==(const DeskSettings &) const = default;
};

} // namespace korvel
