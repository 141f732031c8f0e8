/* ******************************************************************
 * arguments_win32.cpp — CommandLineToArgvW and binary streams.
 ****************************************************************** */
#include "packer/platform/arguments.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "packer/platform/windows_text.h"

// Puts standard output and error in binary mode, then ignores the argc and argv passed in and
// converts the process's own wide command line, from index 1 on.
std::vector<std::string> program_arguments(int, char**)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == NULL) throw_windows_error("cannot read the command line", GetLastError());
    std::vector<std::string> arguments;
    for (int i = 1; i < count; i++) arguments.push_back(from_wide(wide[i], wcslen(wide[i])));
    // CommandLineToArgvW returns one block holding both the pointers and the texts, so a single
    // call frees it.
    LocalFree(wide);
    return arguments;
}
