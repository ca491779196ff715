#pragma once

#include <atomic>
#include <limits>

namespace korvel {

// The meters' latest readings, written by the program's streaming thread each time its meter
// posts and read by any thread whenever it likes: no report, queue or lock on the way to a
// painted bar. Peaks in dBFS after each strip's fader and mute (as on air) and before them,
// minus infinity in digital silence; loudness in LUFS, minus infinity before there is any.
struct MeterTap {
    static constexpr float kSilent = -std::numeric_limits<float>::infinity();

    std::atomic<float> master{kSilent};
    std::atomic<float> mic{kSilent};
    std::atomic<float> playlist{kSilent};
    std::atomic<float> micPre{kSilent};
    std::atomic<float> playlistPre{kSilent};
    std::atomic<bool> micMusic{false}; // the mic's voice filters step aside for music
    std::atomic<float> shortTerm{kSilent};  // the last 3 s
    std::atomic<float> integrated{kSilent}; // since going live
    std::atomic<bool> atCeiling{false};     // the limiter's ceiling was reached since the last writing

    // The engine stopped: nothing is measured any more.
    void silence()
    {
        for (std::atomic<float> *peak : {&master, &mic, &playlist, &micPre, &playlistPre, &shortTerm, &integrated})
            peak->store(kSilent, std::memory_order_relaxed);
        micMusic.store(false, std::memory_order_relaxed);
        atCeiling.store(false, std::memory_order_relaxed);
    }
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

} // namespace korvel
