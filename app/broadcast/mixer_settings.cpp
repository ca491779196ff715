// The desk and the sound the bridge keeps per computer, and hands to each engine.
#include "broadcast/mixer_bridge.h"
#include "engine/studio_mixer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvel {

namespace {
// Read in both directions: setVoice writes the text of a mode, keptVoice turns it back. Changing a
// text makes choices stored under the old one unreadable, and the default applies.
const std::array<std::pair<HumMains, const char *>, 4> kHumTexts{
    {{HumMains::both, "both"}, {HumMains::fifty, "50"}, {HumMains::sixty, "60"}, {HumMains::off, "off"}}};
const std::array<std::pair<VoiceHold, const char *>, 3> kHoldTexts{
    {{VoiceHold::automatic, "auto"}, {VoiceHold::speech, "speech"}, {VoiceHold::music, "music"}}};

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }
} // namespace

// An absent argument keeps that fader where it is: setGains(0.5, {}, {}) moves the master alone.
// The desk takes the merged values, while the engine gets the optionals as they came.
void MixerBridge::setGains(std::optional<double> master, std::optional<double> playlist, std::optional<double> mic)
{
    m_desk.masterGain = master.value_or(m_desk.masterGain);
    m_desk.playlistGain = playlist.value_or(m_desk.playlistGain);
    m_desk.micGain = mic.value_or(m_desk.micGain);
    // No preference is written here; keepGains does that from m_desk, so a drag across many values
    // need not store each of them.
    m_gainSaver.start();
    _bindEngine().setGains(master, playlist, mic);
}

// Cues live in m_desk alone: no preference is written, and keptDesk does not bring them back.
// Mutes and mono below work the same way.
void MixerBridge::setCues(std::optional<bool> playlist, std::optional<bool> mic)
{
    m_desk.playlistCued = playlist.value_or(m_desk.playlistCued);
    m_desk.micCued = mic.value_or(m_desk.micCued);
    _bindEngine().setCues(playlist, mic);
}

void MixerBridge::setMutes(std::optional<bool> playlist, std::optional<bool> mic)
{
    m_desk.playlistMuted = playlist.value_or(m_desk.playlistMuted);
    m_desk.micMuted = mic.value_or(m_desk.micMuted);
    _bindEngine().setMutes(playlist, mic);
}

void MixerBridge::setMono(bool mono)
{
    m_desk.mono = mono;
    _bindEngine().setMono(mono);
}

namespace {
// The top of the faders' travel: +6 dB.
const double kLoudest = std::pow(10.0, 6.0 / 20);
// Where the faders were kept before their keys joined the others.
const QString kOldGainKeys[] = {QStringLiteral("desk/micGain"), QStringLiteral("desk/playlistGain"),
                                QStringLiteral("desk/masterGain")};
} // namespace

DeskSettings MixerBridge::keptDesk(const Preferences &preferences)
{
    // Anything unreadable or out of the faders' reach starts at unity or at the nearer end.
    const auto kept = [&](const QString &key, const QString &oldKey) {
        std::optional<QString> text = preferences.text(key);
        // The old key counts only while the new one has no text. An unreadable text under the new
        // key gives unity, not the old value.
        if (!text)
            text = preferences.text(oldKey);
        bool ok = false;
        const double gain = text ? text->toDouble(&ok) : 1.0;
        // "3" becomes about 1.995 and "-0.5" becomes 0. The finite check is needed because clamp
        // returns NaN unchanged.
        return text && ok && std::isfinite(gain) ? std::clamp(gain, 0.0, kLoudest) : 1.0;
    };
    DeskSettings desk;
    desk.micGain = kept(micGainKey, kOldGainKeys[0]);
    desk.playlistGain = kept(playlistGainKey, kOldGainKeys[1]);
    desk.masterGain = kept(masterGainKey, kOldGainKeys[2]);
    return desk;
}

// Stopping the saver first drops a save still pending, as this one covers it. The new keys are
// written before the old ones go, so a gain being moved over is at no point missing from both.
void MixerBridge::keepGains()
{
    m_gainSaver.stop();
    const auto keep = [this](const QString &key, double gain) {
        const QString text = QString::number(gain, 'g', 12);
        // Texts are compared, not numbers: 0.7079457843841379 is stored as "0.707945784384", and
        // comparing doubles would see a change and write it again each time.
        if (m_preferences.text(key) != text)
            m_preferences.setText(key, text);
    };
    keep(micGainKey, m_desk.micGain);
    keep(playlistGainKey, m_desk.playlistGain);
    keep(masterGainKey, m_desk.masterGain);
    for (const QString &old : kOldGainKeys) {
        if (m_preferences.text(old))
            m_preferences.remove(old);
    }
}

// A new operator gets every voice stage and the limiter; the automatic level waits to be asked.
VoiceSettings MixerBridge::keptVoice(const Preferences &preferences)
{
    VoiceSettings settings;
    settings.hum = HumMains::both;
    // A missing preference compares unequal to "off", so the stage is on unless it was switched
    // off.
    settings.lowCut = preferences.text(lowCutKey) != QStringLiteral("off");
    settings.noise = preferences.text(noiseKey) != QStringLiteral("off");
    settings.level = preferences.text(levelKey) != QStringLiteral("off");
    // A missing or unknown text matches no entry and leaves HumMains::both; for the hold below, it
    // leaves the default of VoiceSettings.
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
    // The test is the reverse of the limiter's: without a stored "on" the automatic level is off.
    settings.autoLevel = preferences.text(autoLevelKey) == QStringLiteral("on");
    bool number = false;
    // A missing or unreadable target leaves the default; -5 is pulled to -10 and -40 to -30.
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
    // The figure shown so far belongs to the measurement just ended, so it is emptied before
    // listeners are told.
    integratedLoudness.reset();
    notify();
}

} // namespace korvel
