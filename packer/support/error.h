/* ******************************************************************
 * error.h — how the packer's operations fail.
 *
 * Every failure is thrown up to main(), which prints it as one line
 * "tolbek-pack: <message>" on standard error and picks the exit status
 * from the type: a PackError exits with 1, a UsageError with 2. Output a
 * tool printed before failing travels in `details` and is shown above the
 * line, so the line itself stays the last one and stays single.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_ERROR_H
#define TOLBEK_PACKER_ERROR_H

#include <stdexcept>
#include <string>

/* Exit statuses of tolbek-pack. */
#define PACK_EXIT_SUCCESS 0
#define PACK_EXIT_FAILURE 1
#define PACK_EXIT_USAGE 2

/* A failure while doing the work: input refused, I/O, a tool, a damaged
 * payload. */
struct PackError : std::runtime_error {
    explicit PackError(const std::string& message, std::string details_text = std::string())
        : std::runtime_error(message), details(std::move(details_text)) {}
    std::string details; /* several lines a tool printed; may be empty */
};

/* A command line the packer cannot act on. */
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/* "<what>: <text of the current errno>", the form of every system failure. */
std::string system_error_text(const std::string& what);

/* Throws PackError(system_error_text(what)). Reads errno first thing. */
[[noreturn]] void throw_system_error(const std::string& what);

/* Quotes a file system path for a message: 'path'. */
std::string quoted(const std::string& path);

#endif
