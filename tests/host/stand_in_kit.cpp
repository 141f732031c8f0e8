/* ******************************************************************
 * stand_in_kit.cpp — a small launcher kit made by hand for the host
 * tests of build, link and info.
 ****************************************************************** */
#include "stand_in_kit.h"

#include <string.h>

#include "packer/image/bytes.h"
#include "packer/image/pe_layout.h"
#include "support.h"

const char SPLASH_MARKER[] = "stand-in splash picture";
const char CODE_MARKER[] = "stand-in launcher code";

/* A PE32+ GUI image as the kit's launcher must be: headers of 0x1000
 * bytes, one code section at RVA and file offset 0x1000. */
std::string stand_in_image(void)
{
    std::string image(0x2000, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_le(image, PE_DOS_POINTER, IMAGE_PE, 4);
    memcpy(&image[IMAGE_PE], "PE\0\0", 4);
    put_le(image, IMAGE_FILE_HEADER + PE_FILE_MACHINE, PE_MACHINE_AMD64, 2);
    put_le(image, IMAGE_FILE_HEADER + PE_FILE_SECTION_COUNT, 1, 2);
    put_le(image, IMAGE_FILE_HEADER + PE_FILE_OPTIONAL_SIZE, IMAGE_OPTIONAL_SIZE, 2);
    put_le(image, IMAGE_FILE_HEADER + 18, 0x22, 2); /* executable, large addresses */
    put_le(image, IMAGE_OPTIONAL + PE_OPT_MAGIC, PE_MAGIC_PE32_PLUS, 2);
    put_le(image, IMAGE_OPTIONAL + 4, 0x1000, 4);   /* size of code */
    put_le(image, IMAGE_OPTIONAL + PE_OPT_INITIALIZED_DATA, 0x200, 4);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_SECTION_ALIGNMENT, 0x1000, 4);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_FILE_ALIGNMENT, 0x1000, 4);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, 0x2000, 4);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_HEADERS_SIZE, 0x1000, 4);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, PE_SUBSYSTEM_GUI, 2);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_DIRECTORY_COUNT, 16, 4);
    memcpy(&image[IMAGE_TABLE], ".text", 5);
    put_le(image, IMAGE_TABLE + PE_SECTION_VIRTUAL_SIZE, sizeof(CODE_MARKER), 4);
    put_le(image, IMAGE_TABLE + PE_SECTION_RVA, IMAGE_CODE, 4);
    put_le(image, IMAGE_TABLE + PE_SECTION_RAW_SIZE, 0x1000, 4);
    put_le(image, IMAGE_TABLE + PE_SECTION_RAW_POINTER, IMAGE_CODE, 4);
    put_le(image, IMAGE_TABLE + PE_SECTION_CHARACTERISTICS, 0x60000020u, 4);
    memcpy(&image[IMAGE_CODE], CODE_MARKER, sizeof(CODE_MARKER));
    return image;
}

/* The kit's console image: the same with the console subsystem. */
std::string console_stand_in_image(void)
{
    std::string image = stand_in_image();
    put_le(image, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, PE_SUBSYSTEM_CONSOLE, 2);
    return image;
}

/* An ICO with one 1x1 entry; the image bytes are not looked into. */
std::string tiny_icon(void)
{
    std::string icon("\0\0\1\0\1\0", 6);
    std::string image = "tiny icon image bytes";
    std::string entry("\1\1\0\0\1\0\x20\0", 8);
    for (uint32_t value : {(uint32_t)image.size(), 22u}) append_le(entry, value, 4);
    return icon + entry + image;
}

/* Lays out a kit in `folder` around the prebuilt image `image` and the
 * console image `console`. */
const char KIT_MANIFEST_TEXT[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

void make_kit(const std::string& folder, const std::string& image, const std::string& console)
{
    write_file(folder + "/kit.conf", "company=Kit Co\nproduct=Kit Product\nversion=1.2.3.4\n");
    write_file(folder + "/launcher-gui.exe", image);
    write_file(folder + "/launcher-console.exe", console);
    write_file(folder + "/resources/app.manifest", KIT_MANIFEST_TEXT);
    write_file(folder + "/resources/app.ico", tiny_icon());
    write_file(folder + "/resources/splash.png", std::string("\x89PNG\r\n\x1a\n", 8) + SPLASH_MARKER);
}