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

} // namespace korvel
