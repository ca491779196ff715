#pragma once

#include <QColor>
#include <QIcon>

namespace korvel {

// The console's line icons, drawn rather than shipped so they stay sharp at any scale
// and take the theme's colours.
enum class Glyph { equalizer, sparkle, wavingHand, help, link, play, pause, restart, close, refresh, upload, mic, micFilled, soundWave };

QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 18);

} // namespace korvel
