#include "test_environment.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>

namespace korvel::test {

void isolateEnvironment()
{
    // Lives for the whole test process; removed when the process exits.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/korvel-test-XXXXXX"));
    const QByteArray base = root.path().toUtf8();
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
