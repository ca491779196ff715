#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace korvel {

// Tells music from speech on the microphone as it goes, so the voice filters can step aside
// for a hymn. Two measures over the last second tell them apart on a church's material:
// - how much of the time the sound falls well below its own average (speech stops between
//   syllables and words, sung and played notes hold);
// - how much of the spectrum's energy stands in clear tonal peaks (notes, and harmonics
//   held on a pitch), which steady noise (a fan, air conditioning) never has.
// Music is what holds and is tonal; everything else is speech, steady noise included, so
// noise suppression still hears the room between sermon sentences.
class SpeechMusicDetector
{
public:
    static constexpr int kWindow = 2048;    // frames each look analyses, one every 20 ms
    static constexpr int kLooks = 50;       // looks in the judged second
    static constexpr int kDecideLooks = 10; // 0.2 s of steady evidence to change its mind

    explicit SpeechMusicDetector(int rate);
    ~SpeechMusicDetector();

    void reset();
    // Interleaved float audio of `channels` channels.
    void process(const float *samples, std::size_t frames, int channels);
    bool music() const { return m_music; }

private:
    void look();

    struct Fft;
    std::unique_ptr<Fft> m_fft;
    const int m_hop; // frames between looks
    std::vector<float> m_ring; // the newest kWindow mono frames
    std::size_t m_ringPos = 0;
    int m_sinceLook = 0;
    double m_hopEnergy = 0;
    std::array<double, kLooks> m_energy{};
    std::array<double, kLooks> m_tonal{};
    int m_looks = 0; // filled so far, up to kLooks
    int m_lookPos = 0;
    int m_score = 0; // 0 .. kDecideLooks: how steadily the evidence has said music
    bool m_music = false;
    std::vector<float> m_frame;    // windowed, for the transform
    std::vector<float> m_hann;
    std::vector<float> m_power;    // per bin of the band that is judged
    std::vector<float> m_around;   // scratch for the local median
    int m_bandStart = 0;           // the band's first bin
};

} // namespace korvel
