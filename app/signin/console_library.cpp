/*
 * Loads the console's shared library on first use, finds its screen factory by name and calls it;
 * a loading failure is returned as null with a text for the operator.
 */
#include "signin/console_library.h"

#include "core/asset_paths.h"

#include <QFile>

#include <dlfcn.h>

namespace korvel {

namespace {

using CreateScreen = QWidget *(*)(AuthState &auth);
// dlsym looks for exactly this text, so the library must export the function under this unmangled
// name and with the CreateScreen signature.
constexpr char kCreateScreenSymbol[] = "korvel_console_create_screen";

} // namespace

QString ConsoleLibrary::path()
{
    return libraryDir() + QStringLiteral("/console.so");
}

QWidget *ConsoleLibrary::createScreen(AuthState &auth, QString &failure)
{
    // Stays null after a failure, so the next call tries to load again.
    static CreateScreen create = nullptr;
    if (!create) {
        // Never closed: the screens' classes live in it until the process ends.
        void *handle = ::dlopen(QFile::encodeName(path()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            create = reinterpret_cast<CreateScreen>(::dlsym(handle, kCreateScreenSymbol));
        if (!create) {
            const QString reason = handle ? QStringLiteral("%1 has no %2.").arg(path(), QLatin1String(kCreateScreenSymbol))
                                          : QString::fromLocal8Bit(::dlerror());
            failure = QStringLiteral("The console could not be loaded (%1). Install Korvel Studio again, then start it.")
                          .arg(reason);
            return nullptr;
        }
    }
    return create(auth);
}

} // namespace korvel
