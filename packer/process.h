/* ******************************************************************
 * process.h — runs the cross toolchain.
 *
 * Tools are started directly (posix_spawnp, searching PATH), never
 * through a shell, so paths with blanks, quotes or other shell characters
 * pass unchanged. Their standard output and error are captured together
 * through one pipe (one reader, so neither stream can fill up and stall
 * the tool) and shown only when the tool fails.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PROCESS_H
#define TOLBEK_PACKER_PROCESS_H

#include <string>
#include <vector>

struct ToolResult {
    int status;          /* exit status; 128 + signal number when killed */
    std::string output;  /* everything the tool printed */
};

/* Starts `arguments[0]` (searched on PATH) with `arguments`, standard
 * input from /dev/null, in the folder `folder` (the packer's own when
 * empty), and waits for it. Throws PackError when it cannot be started. */
ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& folder);

/* run_tool(); a non-zero status throws PackError "<what> failed: <tool>
 * exited with status N" with the tool's output as details. */
void run_tool_checked(const std::vector<std::string>& arguments, const std::string& folder,
                      const std::string& what);

#endif
