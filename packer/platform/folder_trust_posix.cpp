/* ******************************************************************
 * folder_trust_posix.cpp — no launcher runs here: nothing to tell.
 ****************************************************************** */
#include "packer/platform/folder_trust.h"

std::optional<std::string> untrusted_ancestor(const std::string&)
{
    return std::nullopt;
}
