/*
 * Passes each fader, mute, cue, mono and filter control of the desk to the mixer, then announces
 * it with deskChanged. The mixer holds the settings: a toggle reads the present one there and
 * writes back its opposite, and only the last hum choice is kept in the controller. Gains, mutes,
 * cues and mono go through changeDesk, the microphone's filters through changeVoice, the limiter
 * and auto level through changeMaster.
 */
#include "console/console_controller.h"

#include <utility>

namespace korvel {

// `change` runs before this returns, so callers may capture their arguments by reference.
void ConsoleController::changeDesk(const std::function<void()> &change)
{
    change();
    emit deskChanged();
}

void ConsoleController::setMicGain(double gain)
{
    // The arguments run master, playlist, microphone; nullopt stands for a fader this call does
    // not set.
    changeDesk([&] { mixer.setGains(std::nullopt, std::nullopt, gain); });
}

void ConsoleController::setPlaylistGain(double gain)
{
    changeDesk([&] { mixer.setGains(std::nullopt, gain); });
}

void ConsoleController::setMasterGain(double gain)
{
    changeDesk([&] { mixer.setGains(gain); });
}

void ConsoleController::toggleMicLowCut()
{
    changeVoice([](VoiceSettings &voice) { voice.lowCut = !voice.lowCut; });
}

void ConsoleController::toggleMicHum()
{
    // From `both`, one press stores off and keeps `both` in m_humWhenOn; the next press puts
    // `both` back.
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
    // The settings are written back whole, so the edit starts from the mixer's present ones and
    // the other fields keep their values.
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
    changeDesk([this] { mixer.setMutes(std::nullopt, !mixer.desk().micMuted); });
}

void ConsoleController::togglePlaylistMute()
{
    changeDesk([this] { mixer.setMutes(!mixer.desk().playlistMuted); });
}

void ConsoleController::toggleMicCue()
{
    changeDesk([this] { mixer.setCues(std::nullopt, !mixer.desk().micCued); });
}

void ConsoleController::togglePlaylistCue()
{
    changeDesk([this] { mixer.setCues(!mixer.desk().playlistCued); });
}

void ConsoleController::setMasterMono(bool mono)
{
    changeDesk([&] { mixer.setMono(mono); });
}

} // namespace korvel
