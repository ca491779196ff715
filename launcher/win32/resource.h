#pragma once

// The application icon group of the executable, used for the window class.
#define KORVEL_ICON_ID 101
