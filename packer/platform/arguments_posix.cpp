/* ******************************************************************
 * arguments_posix.cpp — argv as it is.
 ****************************************************************** */
#include "packer/platform/arguments.h"

// Copies argv without its first entry; with argc 0 both ends of the range are argv, giving an
// empty list.
std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
