// Links for the removal tests: a symbolic link made the platform's way, or,
// where CreateSymbolicLinkW makes nothing (Wine 8 reports success and
// creates no link), a host symbolic link made by the host's own ln, which
// Wine then shows as a link (FILE_ATTRIBUTE_REPARSE_POINT on a link to a
// folder) and follows on every open.
#pragma once
#include <string>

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

}  // namespace tolbek_test
