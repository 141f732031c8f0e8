// Load: twenty launchers of one executable and one of another started at
// the same moment, all with the same TEMP. Each must extract into a folder
// of its own, see exactly its own packed files there, end with its own
// status (passed in as an argument), and remove its folder: TEMP is empty
// once all have ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/reliability/rel_support.h"
#include "tests/unit/path_facts.h"

using namespace tolbek_test;

namespace {

struct Launch {
    std::wstring launcher;     // name below launchers\ .
    std::string expected_tree; // what its `tree` action must print
    DWORD status;              // the status it is asked to end with
    ProcessResult result;
};

// Holds every thread until all are ready, then lets them go at once.
class StartingGate {
public:
    explicit StartingGate(size_t count) : waiting_(count) {}
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (--waiting_ == 0) opened_.notify_all();
        else opened_.wait(guard, [this] { return waiting_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    size_t waiting_;
};

// The lines after "dir=", i.e. what `tree` printed, and the folder.
std::string tree_part(const std::string& out, std::string* folder)
{
    size_t dir = out.find("dir=");
    size_t end = dir == std::string::npos ? std::string::npos : out.find('\n', dir);
    if (end == std::string::npos) return "";
    *folder = out.substr(dir + 4, end - dir - 4);
    return out.substr(end + 1);
}

TEST(Load, TwentyOneLaunchersAtOnceEachKeepToTheirOwnFolder)
{
    std::wstring temp = make_temp_directory(L"rel_load");
    ASSERT_FALSE(temp.empty());
    std::string tree = read_file(rel_data_path(L"trees\\tree.expected"));
    std::string other = read_file(rel_data_path(L"trees\\other.expected"));
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(other.empty());

    std::vector<Launch> launches;
    for (DWORD i = 0; i < 20; i++) launches.push_back({L"rel_tree", tree, 10 + i, {}});
    launches.push_back({L"rel_other", other, 99, {}});

    StartingGate gate(launches.size());
    std::vector<std::thread> threads;
    for (Launch& launch : launches) {
        threads.emplace_back([&launch, &gate, &temp] {
            std::wstring exe = launcher_path(launch.launcher);
            std::wstring line = command_line({exe, L"whoami", L"tree", L"exit:" + std::to_wstring(launch.status)});
            ProcessOptions options = private_temp_options(temp);
            options.timeout_ms = 300000;
            gate.arrive_and_wait();
            launch.result = run_process(exe, line, options);
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<std::string> folders;
    for (const Launch& launch : launches) {
        SCOPED_TRACE(narrow(launch.launcher) + " asked for status " + std::to_string(launch.status));
        EXPECT_FALSE(launch.result.timed_out);
        EXPECT_EQ(launch.result.exit_code, launch.status);
        EXPECT_EQ(launch.result.err, "");
        std::string folder;
        EXPECT_EQ(tree_part(launch.result.out, &folder), launch.expected_tree);
        EXPECT_EQ(directory_of(widen(folder)), temp) << folder;
        folders.insert(folder);
    }
    EXPECT_EQ(folders.size(), launches.size()) << "two launches shared a folder";
    EXPECT_EQ(folder_entries(temp), std::vector<std::wstring>{});
    remove_tree(temp);
}

}  // namespace
