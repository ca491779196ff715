#pragma once

#include <QString>

namespace korvel {

// Texts that name the desktop's own settings: on macOS the words the console has always
// used, elsewhere the same meaning in this system's words.
QString micAccessDeniedText();
// The Mic strip's tour sentence about the Allow mic button.
QString allowMicTourSentence();

} // namespace korvel
