/* ******************************************************************
 * resources.cpp — the resource script of a launcher.
 ****************************************************************** */
#include "packer/resources.h"

std::string rc_string(const std::string& text)
{
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"') literal += "\"\"";
        else if (c == '\\') literal += "\\\\";
        else literal += c;
    }
    return literal + "\"";
}

/* The resources taken from files. */
static std::string files_part(bool splash)
{
    std::string part;
    part += "1 24 " + rc_string(RESOURCE_MANIFEST_FILE) + "\n";
    part += "1 ICON " + rc_string(RESOURCE_ICON_FILE) + "\n";
    if (splash) part += std::to_string(RESOURCE_SPLASH_ID) + " RCDATA " + rc_string(RESOURCE_SPLASH_FILE) + "\n";
    return part;
}

/* One VALUE line of the StringFileInfo block. */
static std::string value_line(const char* key, const std::string& text)
{
    return "      VALUE " + rc_string(key) + ", " + rc_string(text) + "\n";
}

std::string resource_script(const ProductTexts& texts, const std::string& file_name, bool splash)
{
    std::string numbers = std::to_string(texts.version[0]) + "," + std::to_string(texts.version[1]) + "," +
                          std::to_string(texts.version[2]) + "," + std::to_string(texts.version[3]);
    std::string version = version_text(texts.version);
    /* FILEOS 0x40004: VOS_NT_WINDOWS32; FILETYPE 1: VFT_APP. Block
     * 040904b0 and Translation 0x409, 1200: US English, UTF-16. */
    return files_part(splash) +
           "1 VERSIONINFO\n"
           "FILEVERSION " + numbers + "\n"
           "PRODUCTVERSION " + numbers + "\n"
           "FILEFLAGSMASK 0x3f\n"
           "FILEFLAGS 0x0\n"
           "FILEOS 0x40004\n"
           "FILETYPE 0x1\n"
           "FILESUBTYPE 0x0\n"
           "BEGIN\n"
           "  BLOCK \"StringFileInfo\"\n"
           "  BEGIN\n"
           "    BLOCK \"040904b0\"\n"
           "    BEGIN\n" +
           value_line("CompanyName", texts.company) +
           value_line("FileDescription", texts.product) +
           value_line("FileVersion", version) +
           value_line("OriginalFilename", file_name) +
           value_line("ProductName", texts.product) +
           value_line("ProductVersion", version) +
           "    END\n"
           "  END\n"
           "  BLOCK \"VarFileInfo\"\n"
           "  BEGIN\n"
           "    VALUE \"Translation\", 0x409, 1200\n"
           "  END\n"
           "END\n";
}
