// The application's icon on every window it opens.
#pragma once

namespace tavirel {

// The icon name, the same as the application id, the desktop entry and the installed icons.
inline constexpr char kApplicationIconName[] = "com.vantorel.tvfm";

// Makes the application icon the default of all windows: the icon theme's (installed with the
// program) when there is one, else the copy compiled into the program, so a build that is run
// where it was built still shows it. Safe to call more than once.
void useApplicationIcon();

}  // namespace tavirel
