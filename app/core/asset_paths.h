#pragma once

#include <QString>

namespace korvel {

// The folder of the files that travel with the application library (fonts, images,
// the speech model): engine_assets/ beside it, or $KORVEL_ASSETS_DIR.
QString assetsDir();
QString assetPath(const QString &relative);

} // namespace korvel
