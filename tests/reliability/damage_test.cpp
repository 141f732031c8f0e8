// Damaged payloads end to end. One valid blob (tolbek-pack blob over the
// reliability tree, made at build time) is damaged a few hundred ways —
// bit flips and overwritten bytes all over it, truncations, inserted and
// deleted bytes, a damaged magic, filler and trailer, bytes appended — and
// each damaged blob is run as the payload of a real launcher, the
// application asked to list and hash the extracted tree and exit with 42.
//
// Every run must end in one of three ways:
//   - status 42, the exact packed tree on standard output (a damaged file
//     must never reach the application as if whole), nothing left in TEMP;
//   - status 2 and one documented line (a child's failure, such as a DLL
//     that no longer loads, leaves nothing in TEMP either: the parent
//     cleans up after it);
//   - status 3 and no output: a violated size bound, e.g. a name that the
//     damage made longer than 1023 code units.
// Never a crash status, a hang (each run has a time-out) or a dialog (a
// dialog would hang the run).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/reliability/job_run.h"
#include "tests/reliability/payload_section.h"
#include "tests/reliability/rel_support.h"

using namespace tolbek_test;

namespace {

enum DamageKind { FLIP_BIT, SET_BYTE, TRUNCATE, INSERT, ERASE, SET_TRAILER, APPEND };

struct Damage {
    std::string name;
    DamageKind kind;
    size_t at;       // byte position, or the new length for TRUNCATE
    uint64_t value;  // bit number, byte value, trailer value or PRNG seed
    size_t count;    // bytes inserted, erased or appended
};

// splitmix64: the plan and the inserted bytes are the same on every run.
uint64_t next_random(uint64_t* state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string random_bytes(uint64_t seed, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; i++) bytes.push_back((char)next_random(&seed));
    return bytes;
}

// The blob's regions: 3 bytes magic, the frame, 2 bytes filler, 8 bytes
// trailer. Damage aims at each; the frame, the bulk, gets most of it.
// Every random draw is a statement of its own, so the plan does not depend
// on the order in which a compiler evaluates arguments.
std::vector<Damage> damage_plan(size_t length)
{
    std::vector<Damage> plan;
    uint64_t state = 20240601;
    auto add = [&](const std::string& name, DamageKind kind, size_t at, uint64_t value, size_t count) {
        plan.push_back({name + "_" + std::to_string(plan.size()), kind, at, value, count});
    };
    const size_t frame_end = length - 10;
    // A position inside the frame, at least `room` bytes before its end.
    auto in_frame = [&](size_t room) { return 3 + next_random(&state) % (frame_end - 3 - room); };
    for (size_t at = 0; at < 3; at++) add("magic_flip", FLIP_BIT, at, 1, 0);
    for (size_t cut = 0; cut <= 3; cut++) add("magic_cut", TRUNCATE, cut, 0, 0);
    for (size_t at = 3; at < 13; at++) {
        for (uint64_t bit : {0, 5, 7}) add("frame_header_flip", FLIP_BIT, at, bit, 0);
    }
    for (int i = 0; i < 90; i++) {
        size_t at = in_frame(0);
        add("flip", FLIP_BIT, at, next_random(&state) % 8, 0);
    }
    for (int i = 0; i < 20; i++) add("set", SET_BYTE, in_frame(0), i % 2 ? 0xFF : 0x00, 0);
    for (size_t back : {1, 2, 8, 9, 10, 11, 12, 16, 100}) add("cut_end", TRUNCATE, length - back, 0, 0);
    for (size_t keep : {size_t(5), size_t(7), size_t(9), length / 2}) add("cut", TRUNCATE, keep, 0, 0);
    for (int i = 0; i < 10; i++) add("cut_random", TRUNCATE, in_frame(0), 0, 0);
    for (int i = 0; i < 30; i++) {
        size_t at = in_frame(0);
        uint64_t seed = next_random(&state);
        add("insert", INSERT, at, seed, 1 + next_random(&state) % 16);
    }
    for (int i = 0; i < 30; i++) {
        size_t at = in_frame(1);
        add("erase", ERASE, at, 0, 1 + next_random(&state) % 16);
    }
    for (size_t at : {frame_end, frame_end + 1}) add("filler", SET_BYTE, at, 0x5A, 0);
    for (uint64_t trailer : {uint64_t(0), uint64_t(length), ~uint64_t(0)}) add("trailer", SET_TRAILER, 0, trailer, 0);
    add("append", APPEND, 0, 7, 1);
    add("append", APPEND, 0, 8, 4000);
    return plan;
}

// "flip_12 at 3456 value 5 count 0": enough to make the same blob again.
std::string describe(const Damage& damage)
{
    return damage.name + " at " + std::to_string(damage.at) + " value " + std::to_string(damage.value) + " count " +
           std::to_string(damage.count);
}

std::string damaged(const Damage& damage, std::string blob)
{
    switch (damage.kind) {
    case FLIP_BIT: blob[damage.at] = (char)(blob[damage.at] ^ (1 << damage.value)); break;
    case SET_BYTE: blob[damage.at] = (char)damage.value; break;
    case TRUNCATE: blob.resize(damage.at); break;
    case INSERT: blob.insert(damage.at, random_bytes(damage.value, damage.count)); break;
    case ERASE: blob.erase(damage.at, std::min(damage.count, blob.size() - 10 - damage.at)); break;
    case SET_TRAILER:
        for (int i = 0; i < 8; i++) blob[blob.size() - 8 + i] = (char)(damage.value >> (8 * i));
        break;
    case APPEND: blob += random_bytes(damage.value, damage.count); break;
    }
    return blob;
}

// The fixture: the valid blob, the linked launcher and what it must extract.
struct DamageFixture {
    std::string blob;
    std::string image;
    PayloadSection section{};
    std::string expected_tree;
    bool ready = false;
};

DamageFixture load_fixture()
{
    DamageFixture fixture;
    fixture.blob = read_file(rel_data_path(L"damage.bin"));
    fixture.image = read_file(launcher_path(L"rel_damage_base"));
    fixture.expected_tree = read_file(rel_data_path(L"trees\\tree.expected"));
    fixture.ready = fixture.blob.size() > 13 && !fixture.expected_tree.empty() &&
                    find_payload_section(fixture.image, &fixture.section);
    return fixture;
}

// How one damaged launcher's run ended.
struct Outcome {
    std::string damage;      // describe() of the damage
    ProcessResult result;
    bool left_running = false; // a process of the run outlived the launcher
    bool temp_empty = false;   // nothing left in its TEMP afterwards
};

// A run takes well under a second; one that has not ended by then hangs
// (under Wine: a crash dialog nobody closes).
const DWORD RUN_TIMEOUT_MS = 20000;

// Runs the launcher around `blob` in `folder`, asking the application to
// list the tree and exit with 42.
Outcome run_damaged(const DamageFixture& fixture, const std::string& blob, const std::wstring& folder)
{
    Outcome outcome;
    std::string image = with_payload(fixture.image, fixture.section, blob);
    if (image.empty()) {
        outcome.result.exit_code = 0xFFFFFFFF;
        outcome.result.err = "damaged blob does not fit the payload section";
        return outcome;
    }
    std::wstring temp = folder + L"\\temp";
    std::wstring exe = folder + L"\\damaged.exe";
    CreateDirectoryW(temp.c_str(), nullptr);
    write_file(exe, image);
    ProcessOptions options = private_temp_options(temp);
    options.timeout_ms = RUN_TIMEOUT_MS;
    JobResult run = run_in_job(exe, command_line({exe, L"tree", L"exit:42"}), options);
    outcome.result = run.result;
    outcome.left_running = run.left_running;
    outcome.temp_empty = folder_entries(temp).empty();
    return outcome;
}

// Every damage of the plan, a few runs at a time: Wine spends much of a
// launch waiting, so this keeps both cores busy.
std::vector<Outcome> damage_outcomes(const DamageFixture& fixture)
{
    std::vector<Outcome> outcomes;
    std::vector<Damage> plan = damage_plan(fixture.blob.size());
    std::wstring root = make_temp_directory(L"rel_damage");
    outcomes.resize(plan.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < plan.size();) {
            std::wstring folder = root + L"\\" + std::to_wstring(i);
            CreateDirectoryW(folder.c_str(), nullptr);
            outcomes[i] = run_damaged(fixture, damaged(plan[i], fixture.blob), folder);
            outcomes[i].damage = describe(plan[i]);
            remove_tree(folder);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; i++) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    remove_tree(root);
    return outcomes;
}

// "" when the run ended in one of the three allowed ways, else what
// happened. `tree` is what the application must see when it runs.
std::string problem_of(const Outcome& outcome, const std::string& tree)
{
    const ProcessResult& result = outcome.result;
    if (result.timed_out) return "hung (under Wine: a crash that started the debugger)";
    if (outcome.left_running) return "a process of the run outlived the launcher";
    if (result.exit_code == 42) {
        if (result.out != tree) return "the application ran on a different tree:\n" + result.out;
        if (!result.err.empty()) return "status 42 with standard error: " + result.err;
        return outcome.temp_empty ? "" : "status 42 but the extraction folder was left";
    }
    if (result.exit_code == 3) {
        return result.out.empty() && result.err.empty() ? "" : "status 3 with output: " + result.out + result.err;
    }
    std::string why;
    if (!is_documented_failure(result, &why)) return why;
    if (is_child_failure(result) && !outcome.temp_empty) return "child failure left the folder: " + result.err;
    return "";
}

class DamagedPayload : public testing::Test {
protected:
    void SetUp() override
    {
        fixture_ = load_fixture();
        ASSERT_TRUE(fixture_.ready) << "damage fixture missing: damage.bin, rel_damage_base.exe or tree.expected";
    }
    DamageFixture fixture_;
};

// The launcher with the intact blob written into its section extracts the
// packed tree: the section rewrite by itself changes nothing.
TEST_F(DamagedPayload, IntactBlobWrittenIntoTheSectionRunsAsLinked)
{
    std::wstring folder = make_temp_directory(L"rel_intact");
    Outcome outcome = run_damaged(fixture_, fixture_.blob, folder);
    remove_tree(folder);
    EXPECT_EQ(outcome.result.exit_code, 42u) << outcome.result.out << outcome.result.err;
    EXPECT_EQ(outcome.result.out, fixture_.expected_tree);
    EXPECT_TRUE(outcome.temp_empty);
}

// Each damage ends in the application's status on exactly the packed
// tree, a documented failure, or the silent bound; never in a crash, a
// hang, stray output, a damaged file handed to the application as if
// whole, or a folder left behind by a run that ended normally.
TEST_F(DamagedPayload, EveryDamageEndsInTheTreeAReportOrTheBound)
{
    for (const Outcome& outcome : damage_outcomes(fixture_)) {
        std::string problem = problem_of(outcome, fixture_.expected_tree);
        if (!problem.empty()) ADD_FAILURE() << outcome.damage << ": " << problem;
    }
}

}  // namespace
