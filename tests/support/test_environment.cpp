#include "test_environment.h"

#include "private_home.h"

#include "plain_sound.h"

#include <QTemporaryDir>

namespace korvel::test {

void isolateEnvironment()
{
    // Lives for the whole test process; removed when the process exits.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/korvel-test-XXXXXX"));
    pointHomeAt(root.path().toUtf8());
    Preferences preferences;
    plainSound(preferences);
}

} // namespace korvel::test
