#include "console/console_controller.h"

namespace korvel {

void ConsoleController::setMicGain(double gain)
{
    micGain = gain;
    emit deskChanged();
    mixer.setGains(std::nullopt, std::nullopt, gain);
}

void ConsoleController::setPlaylistGain(double gain)
{
    playlistGain = gain;
    emit deskChanged();
    mixer.setGains(std::nullopt, gain);
}

void ConsoleController::setMasterGain(double gain)
{
    masterGain = gain;
    emit deskChanged();
    mixer.setGains(gain);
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
