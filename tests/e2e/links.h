// Links for the removal tests: a symbolic link made the platform's way, or,
// where CreateSymbolicLinkW makes nothing (Wine 8 reports success and
// creates no link), a host symbolic link made by the host's own ln, which
// Wine then shows as a link (FILE_ATTRIBUTE_REPARSE_POINT on a link to a
// folder) and follows on every open.
#pragma once
#include <string>
#include <vector>

namespace tolbek_test {

struct LinkKind {
    bool made = false;
    // Made by CreateSymbolicLinkW: the platform opens it as itself, so a
    // careful remover can delete it without touching its target. False
    // for a host link under Wine, which nothing on that side can delete
    // as itself: a careful remover must leave it.
    bool native = false;
};

// A symbolic link at `link` pointing at the folder or file `target`.
LinkKind make_link(const std::wstring& link, const std::wstring& target, bool folder);

// Removes the link itself, the way it was made (never its target).
void remove_link(const std::wstring& link, const LinkKind& kind);

// The host path of `path`, whose folder exists, under Wine; "" elsewhere.
std::wstring host_path(const std::wstring& path);

// Starts a host program under Wine, which starts a host executable given
// by its host path (with no window, environment block or pipes of ours).
// Neither its end nor its exit status comes through reliably (the handle
// may be signalled at once or never): the caller waits for the result on
// disk.
void start_host(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace tolbek_test
