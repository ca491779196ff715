#pragma once

#include <QString>

namespace korvel {

// The folder that holds the application library (and the console's, beside it).
QString libraryDir();
// The folder of the files that travel with the application library (fonts, images,
// the speech model): engine_assets/ beside it, or $KORVEL_ASSETS_DIR.
QString assetsDir();
QString assetPath(const QString &relative);

} // namespace korvel
