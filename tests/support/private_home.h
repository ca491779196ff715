#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>
#include <sys/stat.h>

namespace korvel::test {

// Points HOME and the XDG folders at folders below `base`, so that a test or benchmark
// process never reads or writes the user's configuration, keychain or caches.
inline void pointHomeAt(const QByteArray &base)
{
    const auto set = [&](const char *name, const char *sub) {
        const QByteArray path = base + sub;
        QDir().mkpath(QString::fromUtf8(path));
        ::setenv(name, path.constData(), 1);
    };
    set("HOME", "/home");
    set("XDG_CONFIG_HOME", "/config");
    set("XDG_DATA_HOME", "/data");
    set("XDG_CACHE_HOME", "/cache");
    set("XDG_STATE_HOME", "/state");
    set("XDG_RUNTIME_DIR", "/runtime");
    ::chmod((base + "/runtime").constData(), 0700);
}

} // namespace korvel::test
