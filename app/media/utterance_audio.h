#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// The last 30 s a recogniser heard (16 kHz mono), and where to cut an utterance for
// reading. A sermon sentence can run half a minute without the pause that ends an
// utterance; read only at its end, a reference said early in it would reach the board
// late. So a long utterance is cut at a short breath, and each piece read on its own.
class UtteranceAudio
{
public:
    struct Stretch
    {
        std::uint64_t from = 0, to = 0; // samples since the first one appended
        bool last = false;              // the utterance's end
    };

    static constexpr std::size_t kRate = 16000;
    static constexpr std::size_t kKept = 30 * kRate;
    // A piece is read at a breath once it has run this long, and at the latest when it
    // fills whisper's window.
    static constexpr std::size_t kPieceAtBreath = 4 * kRate;
    // Quiet 10 ms frames: longer than the stop before a "t" or "k", shorter than the
    // pause that ends an utterance.
    static constexpr std::size_t kBreath = 20;

    UtteranceAudio();

    void append(const std::int16_t *samples, std::size_t count);
    std::uint64_t end() const { return m_end; }

    // While the utterance that began at `begin` goes on: the piece to read now, if any.
    std::optional<Stretch> cutAtBreath(std::uint64_t begin);
    // When it ended at `end`: the rest of it since the last cut.
    Stretch rest(std::uint64_t begin, std::uint64_t end);
    // Whether a stretch holds more than the pause that ended its utterance: after a cut at
    // a breath that was the utterance's end, there is nothing left to read, and whisper
    // given silence makes words up.
    static bool worthReading(const Stretch &s, std::uint64_t utteranceBegin);
    // The samples of a stretch that are still kept.
    std::vector<std::int16_t> samples(const Stretch &s) const;

private:
    std::uint64_t pieceStart(std::uint64_t begin) const { return m_cut > begin ? m_cut : begin; }

    std::vector<std::int16_t> m_ring;
    std::uint64_t m_end = 0;
    std::uint64_t m_cut = 0;
    // Quiet is judged against the room's floor and the speaker's level, both followed as
    // they change, 10 ms at a time.
    double m_frameSum = 0;
    std::size_t m_frameCount = 0;
    double m_floor = 0, m_peak = 0;
    std::size_t m_quietFrames = 0;
};

} // namespace korvel
