/*
 * Finds the files shipped beside the shared library by asking the dynamic linker which loaded
 * object contains libraryDir() itself.
 */
#include "core/asset_paths.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace korvel {

QString libraryDir()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryDir), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    // Without an answer from the linker, the working directory stands in.
    return QDir::currentPath();
}

QString assetsDir()
{
    const QString fromEnv = qEnvironmentVariable("KORVEL_ASSETS_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return libraryDir() + QStringLiteral("/engine_assets");
}

QString assetPath(const QString &relative)
{
    return assetsDir() + QLatin1Char('/') + relative;
}

} // namespace korvel
