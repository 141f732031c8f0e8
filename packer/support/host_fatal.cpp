/* ******************************************************************
 * host_fatal.cpp — common/fatal.h for the packer.
 *
 * The payload reader (payload/stream.cpp) reports failures through these
 * operations and expects them not to return. In the packer they throw a
 * PackError carrying the launcher's own message, so `list` words a damaged
 * payload exactly as a launcher would and still gets to release the
 * reader (payload_close) and pick its exit status. Operations the reader
 * does not use are defined alike, for other host programs built on it.
 ****************************************************************** */
#include "common/fatal.h"

#include <stdio.h>

#include <string>

#include "packer/support/error.h"

/* The Windows texts of these are not available here; a wide text is shown
 * with every non-ASCII character as '?', enough for one message line. */
static std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; text != NULL && *text != L'\0'; text++) out += *text < 0x80 ? (char)*text : '?';
    return out;
}

/* The message with its system error code, as the launcher shows it. */
static std::string with_code(const char* message, uint32_t code)
{
    return std::string(message) + " ([Error " + std::to_string((long)(int32_t)code) + "])";
}

void runtime_abort(void) { throw PackError("payload reader stopped on a violated size bound"); }

void fatal_error(const char* message) { throw PackError(message); }

void print_system_error(const char* message, uint32_t code)
{
    fprintf(stderr, "%s\n", with_code(message, code).c_str());
}

void fatal_error_with_code(const char* message, uint32_t code) { throw PackError(with_code(message, code)); }

void fatal_open_failure(const wchar_t* path)
{
    throw PackError("Error, failed to open '" + narrow(path) + "' for writing.");
}

void fatal_expand_failure(const wchar_t* template_text)
{
    throw PackError("Error, couldn't expand the path template '" + narrow(template_text) + "'.");
}

void fatal_header_missing(void) { fatal_error("Error, couldn't find attached data header."); }
void fatal_out_of_memory(void) { fatal_error("Error, couldn't allocate memory."); }
void fatal_decode_failure(void) { fatal_error("Error, couldn't decode attached data."); }
void fatal_unpack_failure(void) { fatal_error("Error, couldn't unpack file to target path."); }
void fatal_launch_failure(uint32_t code) { fatal_error_with_code("Error, couldn't launch child", code); }
