// Test entry for the Windows test programs: GoogleTest with a wide main, and
// the launcher's quiet abort so that no runtime dialog can ever wait.
#include <gtest/gtest.h>

#include "launcher/fatal.h"

int wmain(int argc, wchar_t** argv)
{
    install_quiet_abort();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
