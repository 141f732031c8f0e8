/* ******************************************************************
 * OnefileSplashScreen.h — the picture shown while the application starts.
 ****************************************************************** */
#ifndef TOLBEK_STATIC_SRC_ONEFILE_SPLASH_SCREEN_H
#define TOLBEK_STATIC_SRC_ONEFILE_SPLASH_SCREEN_H

#include <windows.h>

/* RT_RCDATA id of the PNG in the launcher's resources. */
#define SPLASH_RESOURCE_ID 28
/* Where the application finds the file whose deletion ends the splash. */
#define SPLASH_FEEDBACK_TEMPLATE L"{TEMP}\\onefile_{PID}_splash_feedback.tmp"

/* Parent only, once: shows the PNG resource (show_splash_window) unless
 * TOLBEK_SPLASH_SCREEN is "0" or "off", then creates the feedback file and
 * marks the splash active. Failures on the way to the picture are silent. */
void start_splash(void);

/* Creates the layered popup window for the 32-bit premultiplied DIB section
 * `bitmap`, centred on the primary monitor's work area, and returns it.
 * A window that cannot be created is a failed assertion of the runtime,
 * which ends the process (status 3 once install_quiet_abort() has run). */
HWND show_splash_window(HBITMAP bitmap);

#endif
