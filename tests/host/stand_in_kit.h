/* ******************************************************************
 * stand_in_kit.h — a small launcher kit made by hand for the host tests
 * of build, link and info: a prebuilt launcher image with one code
 * section (GUI and console), a tiny icon, a manifest and a picture that
 * only starts like a PNG. The launchers made from it are examined, not
 * run.
 ****************************************************************** */
#ifndef TOLBEK_TESTS_HOST_STAND_IN_KIT_H
#define TOLBEK_TESTS_HOST_STAND_IN_KIT_H

#include <string>

/* Offsets in the stand-in image. */
enum {
    IMAGE_PE = 0x40,
    IMAGE_FILE_HEADER = IMAGE_PE + 4,
    IMAGE_OPTIONAL = IMAGE_FILE_HEADER + 20,
    IMAGE_OPTIONAL_SIZE = 240,
    IMAGE_TABLE = IMAGE_OPTIONAL + IMAGE_OPTIONAL_SIZE,
    IMAGE_CODE = 0x1000,
};

/* The picture's bytes after the PNG signature, and the code section's. */
extern const char SPLASH_MARKER[];
extern const char CODE_MARKER[];

/* The kit's manifest: asInvoker, uiAccess false. */
extern const char KIT_MANIFEST_TEXT[];

/* A PE32+ GUI image as the kit's launcher must be: headers of 0x1000
 * bytes, one code section at RVA and file offset 0x1000. */
std::string stand_in_image(void);

/* The kit's console image: the same with the console subsystem. */
std::string console_stand_in_image(void);

/* An ICO with one 1x1 entry; the image bytes are not looked into. */
std::string tiny_icon(void);

/* Lays out a kit in `folder` around the prebuilt image `image` and the
 * console image `console`; kit.conf names "Kit Co", "Kit Product" and
 * 1.2.3.4. */
void make_kit(const std::string& folder, const std::string& image = stand_in_image(),
              const std::string& console = console_stand_in_image());

#endif
