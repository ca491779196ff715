/*
 * Builds paths to the shipped files, from an environment override, else the folder of the loaded
 * module, else the working directory.
 */
#include "core/asset_paths.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace korvel {

QString assetsDir()
{
    const QString fromEnv = qEnvironmentVariable("KORVEL_ASSETS_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    Dl_info info{};
    // Looking up this function's own address names the library that contains it, not the program
    // that loaded it.
    if (dladdr(reinterpret_cast<void *>(&assetsDir), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/engine_assets");
    return QDir::currentPath() + QStringLiteral("/engine_assets");
}

QString assetPath(const QString &relative)
{
    return assetsDir() + QLatin1Char('/') + relative;
}

} // namespace korvel
