/*
 * Supplies fixed sentences about microphone and speech permission, with the wording chosen at
 * compile time by Q_OS_MACOS. That macro comes from Qt's headers, so the include must stay above
 * the conditionals, or the macOS branches would silently drop out.
 */
#include "platform/system_texts.h"

namespace korvel {

QString micAccessDeniedText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Microphone access is denied. Enable it in System Settings → Privacy & Security → Microphone.");
#else
    return QStringLiteral("Microphone access is denied. Enable it in Settings → Privacy → Microphone.");
#endif
}

QString allowMicTourSentence()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Allow mic appears only until macOS has granted permission.");
#else
    return QStringLiteral("Allow mic appears only until the system has granted permission.");
#endif
}

// The macOS wording asks for two permissions, Microphone and Speech Recognition; elsewhere only
// the microphone is named.
QString speechUnavailableText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral(
        "Speech recognition unavailable — allow Microphone and Speech Recognition in System Settings, or type a reference.");
#else
    return QStringLiteral(
        "Speech recognition unavailable — allow the microphone in Settings → Privacy → Microphone, or type a reference.");
#endif
}

// Points to no setting, unlike speechUnavailableText(): typing a reference is the only way on it
// offers.
QString speechNotHereText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Speech recognition unavailable on this Mac. Type a reference instead.");
#else
    return QStringLiteral("Speech recognition unavailable on this computer. Type a reference instead.");
#endif
}

// Ends with "try again" rather than typing, since granting the permission is the remedy offered.
QString speechDeniedText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Microphone or Speech Recognition permission denied. Enable both in System Settings → Privacy & "
                          "Security, then try again.");
#else
    return QStringLiteral("Microphone permission denied. Enable it in Settings → Privacy → Microphone, then try again.");
#endif
}

QString speechDisabledText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Speech recognition is disabled on this Mac. Type a reference instead.");
#else
    return QStringLiteral("Speech recognition is disabled on this computer. Type a reference instead.");
#endif
}

} // namespace korvel
