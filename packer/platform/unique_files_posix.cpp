/* ******************************************************************
 * unique_files_posix.cpp — mkstemp, mkdtemp and rename.
 ****************************************************************** */
#include "packer/platform/unique_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/support/error.h"

// Creates uniquely named files and folders, then finishes a file in two steps: close_written_file
// sets its permissions and closes it, and replace_file moves it to its final name. mkstemp and
// mkdtemp overwrite the six X's in place, so `name` holds the real path afterwards.
CreatedFile create_unique_file(const std::string& stem, const std::string& shown)
{
    std::string name = stem + "XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0) throw_system_error("cannot create a file beside " + quoted(shown));
    return CreatedFile{name, fd};
}

std::string create_unique_folder(const std::string& stem, const std::string& shown)
{
    std::string name = stem + "XXXXXX";
    if (mkdtemp(&name[0]) == NULL) throw_system_error("cannot create a folder beside " + quoted(shown));
    return name;
}

/* The process's umask, left unchanged. */
static mode_t current_umask(void)
{
    // umask can only be read by setting it, so the old value is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

void close_written_file(NativeFile* file, bool executable, const std::string& shown)
{
    // mkstemp creates the file for its owner alone, so the usual mode is worked out here: under
    // umask 022, 0666 becomes 0644 and 0777 becomes 0755.
    mode_t mode = (executable ? 0777 : 0666) & ~current_umask();
    bool ok = fchmod((int)*file, mode) == 0;
    // The text is made before native_close can change errno. The file is closed even after a
    // failed fchmod, and the first failure is the one reported.
    std::string message = ok ? std::string() : system_error_text("cannot write " + quoted(shown));
    if (!native_close(file) && ok) message = system_error_text("cannot write " + quoted(shown));
    if (!message.empty()) throw PackError(message);
}

void replace_file(const std::string& from, const std::string& to, const std::string& shown)
{
    if (rename(from.c_str(), to.c_str()) != 0) throw_system_error("cannot create " + quoted(shown));
}
