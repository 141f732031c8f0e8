/* ******************************************************************
 * process_win32.cpp — process.h on Windows, where the packer does not
 * run the cross toolchain: the link step it would start needs the MinGW
 * tools of a Linux machine. Every other command works.
 ****************************************************************** */
#include "packer/process.h"

#include "packer/error.h"

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string&)
{
    throw PackError("cannot run " + arguments[0] + ": this tolbek-pack.exe does not start the cross toolchain");
}

void run_tool_checked(const std::vector<std::string>& arguments, const std::string& folder, const std::string&)
{
    run_tool(arguments, folder);
}
