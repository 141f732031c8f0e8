/* ******************************************************************
 * image_settings.h — the launcher's payload and settings, read from its
 * own ".tolbek" section (layout: common/section.h; the parser both
 * programs share: common/image_settings.h).
 *
 * The launcher image is linked once and carries nothing per application;
 * the packer adds the section.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_IMAGE_SETTINGS_H
#define TOLBEK_LAUNCHER_IMAGE_SETTINGS_H

#include "common/image_settings.h"

/* Finds the section in the running executable's image through its
 * in-memory headers and parses it; a blob outside the image is read
 * through a read-only mapping of the executable's own file, which stays
 * for the process's life. False when there is none, it does not parse,
 * or the blob outside cannot be mapped or does not lie within the file.
 * Windows only. */
bool read_own_image_settings(ImageSettings* settings);

#endif
