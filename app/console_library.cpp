#include "screens/console_screen.h"

// The console library's entry point, which the gate calls once someone is signed in.
extern "C" Q_DECL_EXPORT QWidget *korvel_console_create_screen(korvel::AuthState &auth)
{
    return new korvel::ConsoleScreen(auth);
}
