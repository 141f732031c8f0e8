/* ******************************************************************
 * error.cpp — failure texts.
 ****************************************************************** */
#include "packer/support/error.h"

#include <errno.h>
#include <string.h>

std::string system_error_text(const std::string& what)
{
    int code = errno;
    return what + ": " + strerror(code);
}

void throw_system_error(const std::string& what)
{
    throw PackError(system_error_text(what));
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}
