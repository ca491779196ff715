#include "console/console_controller.h"

#include "platform/preferences.h"
#include "services/auth_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel {

namespace {
// The top of the faders' travel: +6 dB.
const double kLoudest = std::pow(10.0, 6.0 / 20);
} // namespace

double ConsoleController::savedGain(const Preferences &preferences, const QString &key)
{
    // Anything unreadable or out of the faders' reach starts at unity or at the nearer end.
    const std::optional<QString> text = preferences.text(key);
    bool ok = false;
    const double gain = text ? text->toDouble(&ok) : 1.0;
    if (!text || !ok || !std::isfinite(gain))
        return 1.0;
    return std::clamp(gain, 0.0, kLoudest);
}

void ConsoleController::keepGainsSoon()
{
    m_gainSaver.start();
}

void ConsoleController::keepGains()
{
    m_gainSaver.stop();
    Preferences &preferences = m_auth.preferences();
    const auto keep = [&](const QString &key, double gain) {
        const QString text = QString::number(gain, 'g', 12);
        if (preferences.text(key) != text)
            preferences.setText(key, text);
    };
    keep(micGainKey, micGain);
    keep(playlistGainKey, playlistGain);
    keep(masterGainKey, masterGain);
}

void ConsoleController::setMicGain(double gain)
{
    micGain = gain;
    emit deskChanged();
    mixer.setGains(std::nullopt, std::nullopt, gain);
    keepGainsSoon();
}

void ConsoleController::setPlaylistGain(double gain)
{
    playlistGain = gain;
    emit deskChanged();
    mixer.setGains(std::nullopt, gain);
    keepGainsSoon();
}

void ConsoleController::setMasterGain(double gain)
{
    masterGain = gain;
    emit deskChanged();
    mixer.setGains(gain);
    keepGainsSoon();
}

void ConsoleController::toggleMicLowCut()
{
    changeVoice([](VoiceSettings &voice) { voice.lowCut = !voice.lowCut; });
}

void ConsoleController::toggleMicHum()
{
    changeVoice([this](VoiceSettings &voice) {
        // Back on, it takes out the mains family it took out before, not always both.
        if (voice.hum != HumMains::off)
            m_humWhenOn = std::exchange(voice.hum, HumMains::off);
        else
            voice.hum = m_humWhenOn;
    });
}

void ConsoleController::toggleMicNoise()
{
    changeVoice([](VoiceSettings &voice) { voice.noise = !voice.noise; });
}

void ConsoleController::toggleMicLeveler()
{
    changeVoice([](VoiceSettings &voice) { voice.level = !voice.level; });
}

void ConsoleController::setMicHold(VoiceHold hold)
{
    changeVoice([hold](VoiceSettings &voice) { voice.hold = hold; });
}

void ConsoleController::changeVoice(const std::function<void(VoiceSettings &)> &change)
{
    VoiceSettings voice = mixer.voice();
    change(voice);
    mixer.setVoice(voice);
    emit deskChanged();
}

void ConsoleController::toggleLimiter()
{
    changeMaster([](MasterSettings &master) { master.limiter = !master.limiter; });
}

void ConsoleController::toggleAutoLevel()
{
    changeMaster([](MasterSettings &master) { master.autoLevel = !master.autoLevel; });
}

void ConsoleController::changeMaster(const std::function<void(MasterSettings &)> &change)
{
    MasterSettings master = mixer.master();
    change(master);
    mixer.setMaster(master);
    emit deskChanged();
}

void ConsoleController::toggleMicMute()
{
    micMuted = !micMuted;
    emit deskChanged();
    mixer.setMutes(std::nullopt, micMuted);
}

void ConsoleController::togglePlaylistMute()
{
    playlistMuted = !playlistMuted;
    emit deskChanged();
    mixer.setMutes(playlistMuted);
}

void ConsoleController::toggleMicCue()
{
    micCued = !micCued;
    emit deskChanged();
    mixer.setCues(std::nullopt, micCued);
}

void ConsoleController::togglePlaylistCue()
{
    playlistCued = !playlistCued;
    emit deskChanged();
    mixer.setCues(playlistCued);
}

void ConsoleController::setMasterMono(bool mono)
{
    masterMono = mono;
    emit deskChanged();
    mixer.setMono(mono);
}

} // namespace korvel
