// Strict handle checks for the calling process.
#pragma once

namespace tolbek_test {

// From Windows 8 on, any later use of a handle that is not open (closed
// twice, or used after its close) raises an exception that ends the test
// program, so a handle hand-over gone wrong cannot pass unseen. Older
// systems and Wine lack or ignore the policy; the call then does nothing.
void enable_strict_handle_checks();

}  // namespace tolbek_test
