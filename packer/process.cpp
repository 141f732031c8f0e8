/* ******************************************************************
 * process.cpp — runs the cross toolchain.
 ****************************************************************** */
#include "packer/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packer/error.h"

// Runs a tool to its end and collects what it prints. run_tool makes a pipe, spawn_tool starts the
// child with both output streams on it, read_until_end drains it and wait_for collects the status.
// run_tool_checked turns a non-zero status into an exception carrying the output. The child gets
// the packer's own environment through `environ`.
extern char** environ;

/*-*******************************************************
 *  Spawning
 *********************************************************/

/* Starts the tool in `folder` with both output streams on `pipe_write`.
 * Returns its pid; throws when the start fails. */
static pid_t spawn_tool(const std::vector<std::string>& arguments, const std::string& folder, int pipe_write)
{
    std::vector<char*> argv;
    // These pointers refer to the strings in `arguments`, which must stay unchanged until the
    // spawn returns. The list needs at least one entry, since the first names the program.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(NULL);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so they stay open in the tool while
    // the pipe's original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipe_write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_write, STDERR_FILENO);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid;
    int failure = posix_spawnp(&pid, argv[0], &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        // posix_spawnp returns its error code instead of setting errno, so it is stored there for
        // throw_system_error.
        errno = failure;
        throw_system_error("cannot run " + arguments[0]);
    }
    return pid;
}

/* Everything readable from `fd` until the writers close it. */
static std::string read_until_end(int fd)
{
    std::string text;
    char piece[4096];
    for (;;) {
        ssize_t got = read(fd, piece, sizeof(piece));
        // A signal during the read must not cut the output short, so the read is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(piece, (size_t)got);
    }
}

/* Waits for the tool's end; returns its status as ToolResult holds it. */
static int wait_for(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw_system_error("cannot wait for a tool");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A tool killed by signal 9 gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

/*-*******************************************************
 *  Running
 *********************************************************/

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& folder)
{
    int ends[2];
    // Close-on-exec keeps both ends out of started programs; a stray copy of the write end would
    // hold back the end of input.
    if (pipe2(ends, O_CLOEXEC) != 0) throw_system_error("cannot create a pipe");
    pid_t pid;
    try {
        pid = spawn_tool(arguments, folder, ends[1]);
    } catch (...) {
        close(ends[0]);
        close(ends[1]);
        throw;
    }
    // The packer's own write end has to go before reading starts, or read_until_end would never
    // see the end of input.
    close(ends[1]);
    // Reading comes before waiting: a tool that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    std::string output = read_until_end(ends[0]);
    close(ends[0]);
    return ToolResult{wait_for(pid), output};
}

void run_tool_checked(const std::vector<std::string>& arguments, const std::string& folder,
                      const std::string& what)
{
    ToolResult result = run_tool(arguments, folder);
    if (result.status == 0) return;
    throw PackError(what + " failed: " + arguments[0] + " exited with status " + std::to_string(result.status),
                    result.output);
}
