// The bounded join of a folder and a listed name: it fits exactly, or it
// leaves nothing behind. Pure functions, called in the test program itself.
#include <gtest/gtest.h>

#include <string>

#include "paths/path_buffer.h"

namespace {

struct JoinCase {
    const char* what;
    std::wstring folder;
    std::wstring name;
    size_t length; // units of `name` taken
    size_t capacity;
    bool fits;
    std::wstring expected;
};

TEST(PathJoin, FitsExactlyOrLeavesTheBufferEmpty)
{
    const JoinCase cases[] = {
        {"whole name", L"C:\\a", L"b.dll", 5, 32, true, L"C:\\a\\b.dll"},
        {"first units of a longer text", L"C:\\a", L"b\\c\tnext", 3, 32, true, L"C:\\a\\b\\c"},
        {"terminator is the last unit", L"C:\\a", L"bc", 2, 8, true, L"C:\\a\\bc"},
        {"one unit too many", L"C:\\a", L"bcd", 3, 8, false, L""},
        {"empty name keeps the separator", L"C:\\a", L"", 0, 8, true, L"C:\\a\\"},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring out(c.capacity, L'#');
        EXPECT_EQ(path_join(&out[0], c.capacity, c.folder.c_str(), c.name.c_str(), c.length), c.fits);
        EXPECT_EQ(std::wstring(out.c_str()), c.expected);
    }
}

TEST(PathJoin, JoinsOntoItsOwnFolder)
{
    wchar_t buffer[16] = L"C:\\a";
    ASSERT_TRUE(path_join(buffer, 16, buffer, L"bin", 3));
    EXPECT_STREQ(buffer, L"C:\\a\\bin");
}

} // namespace
