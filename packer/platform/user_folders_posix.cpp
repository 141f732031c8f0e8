/* ******************************************************************
 * user_folders_posix.cpp — no Windows user folders here.
 ****************************************************************** */
#include "packer/platform/user_folders.h"

std::optional<std::string> user_folder(UserFolder)
{
    return std::nullopt;
}
