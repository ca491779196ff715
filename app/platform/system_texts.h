#pragma once

#include <QString>

namespace korvel {

// Texts that name the desktop's own settings: on macOS the words the console has always
// used, elsewhere the same meaning in this system's words.
QString micAccessDeniedText();
// The Mic strip's tour sentence about the Allow mic button.
QString allowMicTourSentence();
// What the scripture panel says when listening cannot start: not allowed, not on this
// computer at all, the permission refused, switched off.
QString speechUnavailableText();
QString speechNotHereText();
QString speechDeniedText();
QString speechDisabledText();

} // namespace korvel
