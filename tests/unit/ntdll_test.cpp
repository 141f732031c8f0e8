// The NTDLL binding (folder/ntdll.h): every member holds the export of
// its own name, the record is whole for every thread that asks at once,
// and each status name has the value the system gives that status (its
// system error code tells: a wrong digit maps to another code).
#include <gtest/gtest.h>

#include <windows.h>

#include <type_traits>
#include <vector>

#include "folder/ntdll.h"

namespace {

/*-*******************************************************
 *  Functions
 *********************************************************/

struct FunctionCase {
    const char* name;
    void* (*member)(const NtdllFunctions&);
};

void PrintTo(const FunctionCase& c, std::ostream* os)
{
    *os << c.name;
}

#define FUNCTION_CASE(function) \
    {#function, [](const NtdllFunctions& functions) { return (void*)functions.function; }}

const FunctionCase FUNCTION_CASES[] = {
    FUNCTION_CASE(NtCreateFile),
    FUNCTION_CASE(NtOpenFile),
    FUNCTION_CASE(NtQueryInformationFile),
    FUNCTION_CASE(NtSetInformationFile),
    FUNCTION_CASE(NtQueryObject),
    FUNCTION_CASE(NtOpenProcessToken),
    FUNCTION_CASE(NtQueryInformationToken),
    FUNCTION_CASE(NtQuerySecurityObject),
    FUNCTION_CASE(NtAreMappedFilesTheSame),
    FUNCTION_CASE(RtlNtStatusToDosError),
};

class NtdllFunction : public testing::TestWithParam<FunctionCase> {};

TEST_P(NtdllFunction, IsTheExportOfItsName)
{
    void* exported = (void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), GetParam().name);
    ASSERT_NE(exported, nullptr) << "every supported system exports it";
    EXPECT_EQ(GetParam().member(*ntdll_functions()), exported);
}

INSTANTIATE_TEST_SUITE_P(Exports, NtdllFunction, testing::ValuesIn(FUNCTION_CASES),
                         [](const testing::TestParamInfo<FunctionCase>& info) { return info.param.name; });

/* Threads that all ask for the first time at once, and what each got. */
struct Asker {
    HANDLE start;
    const NtdllFunctions* got;
    bool whole;
};

DWORD WINAPI ask(void* parameter)
{
    Asker* asker = (Asker*)parameter;
    WaitForSingleObject(asker->start, INFINITE);
    asker->got = ntdll_functions();
    asker->whole = true;
    for (const FunctionCase& c : FUNCTION_CASES) asker->whole = asker->whole && c.member(*asker->got) != nullptr;
    return 0;
}

// Each test runs in a process of its own, so these are the first asks.
TEST(NtdllFunctions, AreWholeForThreadsThatAskAtOnce)
{
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr) << GetLastError();
    std::vector<Asker> askers(16, Asker{start, nullptr, false});
    std::vector<HANDLE> threads;
    for (Asker& asker : askers) {
        HANDLE thread = CreateThread(nullptr, 0, ask, &asker, 0, nullptr);
        ASSERT_NE(thread, nullptr) << GetLastError();
        threads.push_back(thread);
    }
    SetEvent(start);
    WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(start);
    for (const Asker& asker : askers) {
        EXPECT_EQ(asker.got, askers[0].got);
        EXPECT_TRUE(asker.whole);
    }
}

/*-*******************************************************
 *  Status values
 *********************************************************/

// Signed, as the functions return them: winnt.h's DWORD form of this one
// must not be what the callers compare with.
static_assert(std::is_same<decltype(STATUS_INVALID_PARAMETER), NTSTATUS>::value, "an NTSTATUS");

struct StatusCase {
    const char* name;
    NTSTATUS status;
    DWORD error;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

// The system error codes of Microsoft's mapping of NT status codes.
const StatusCase STATUS_CASES[] = {
    {"STATUS_SUCCESS", STATUS_SUCCESS, ERROR_SUCCESS},
    {"STATUS_BUFFER_OVERFLOW", STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {"STATUS_NOT_IMPLEMENTED", STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {"STATUS_INVALID_INFO_CLASS", STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER},
    {"STATUS_INVALID_PARAMETER", STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {"STATUS_ACCESS_DENIED", STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"STATUS_BUFFER_TOO_SMALL", STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {"STATUS_OBJECT_NAME_NOT_FOUND", STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {"STATUS_NOT_SUPPORTED", STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {"STATUS_CANNOT_DELETE", STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
};

class NtdllStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(NtdllStatus, IsTheSystemsValueOfItsName)
{
    const StatusCase& c = GetParam();
    ASSERT_NE(ntdll_functions()->RtlNtStatusToDosError, nullptr);
    EXPECT_EQ(ntdll_functions()->RtlNtStatusToDosError(c.status), c.error);
}

// Only success counts as success: a warning (the buffer overflowed) and
// every error are below zero.
TEST_P(NtdllStatus, SucceedsOnlyForSuccess)
{
    const StatusCase& c = GetParam();
    EXPECT_EQ(NT_SUCCESS(c.status), c.error == ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Values, NtdllStatus, testing::ValuesIn(STATUS_CASES),
                         [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

}  // namespace
