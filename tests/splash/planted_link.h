// Symbolic links planted in a folder the way anyone who can write to it
// could plant them.
#pragma once

#include <string>

namespace tolbek_test {

// Makes `link` a symbolic link to `target`, a file or a folder that need not
// exist. On Windows through CreateSymbolicLinkW (unprivileged where the
// system allows it). Wine's CreateSymbolicLinkW reports success and makes
// nothing; there the link is one of the host, made by the host's `ln -s`,
// which Wine follows as Windows follows a link of its own. Returns whether
// an entry named `link` is there afterwards.
bool plant_symbolic_link(const std::wstring& link, const std::wstring& target, bool folder);

}  // namespace tolbek_test
