#pragma once

#include <QString>

class QWidget;

namespace korvel {

class AuthState;

// The console's screens, the engine and speech live in a library of their own (console.so,
// beside the application library), loaded the first time the console is shown: the sign-in
// screen never waits for them.
struct ConsoleLibrary
{
    static QString path();
    // The console's screen for the signed-in session; null when the library cannot be
    // loaded, with the operator's text in `failure`.
    static QWidget *createScreen(AuthState &auth, QString &failure);
};

} // namespace korvel
