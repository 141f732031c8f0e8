// The self-relative descriptor reader: what the system's own descriptors
// hold, read back exactly, and damaged ones, read inside their bytes only
// (each is placed against a page that may not be read, so that one byte
// read past its end ends the test program) and refused where their parts
// do not fit.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "folder/security_descriptor.h"

namespace {

// A descriptor made by the system from SDDL, as bytes.
std::vector<uint8_t> descriptor_from(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, &size)) {
        ADD_FAILURE() << "SDDL refused: " << GetLastError();
        return {};
    }
    std::vector<uint8_t> bytes((uint8_t*)made, (uint8_t*)made + size);
    LocalFree(made);
    return bytes;
}

// `bytes` copied to the very end of a readable page, followed by one that
// is not readable.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        size_t page = system.dwPageSize;
        size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = (uint8_t*)VirtualAlloc(nullptr, (pages + 1) * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        DWORD old = 0;
        VirtualProtect(base_ + pages * page, page, PAGE_NOACCESS, &old);
        start_ = base_ + pages * page - bytes.size();
        if (!bytes.empty()) memcpy(start_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    const uint8_t* data() const { return start_; }
    size_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
    size_t size_ = 0;
};

// Reads every byte of `sid`, as the checks that compare SIDs do.
void read_whole(const SdSid& sid)
{
    EXPECT_TRUE(sd_sid_equal(&sid, &sid));
    sd_sid_last_sub_authority(&sid);
}

// Every ACE of `acl`, each SID read whole; *broken when the list ended
// early.
std::vector<SdAce> aces_of(const SdAcl& acl, bool* broken)
{
    std::vector<SdAce> aces;
    size_t cursor = 0;
    uint16_t index = 0;
    SdAce ace;
    while (sd_next_ace(&acl, &cursor, &index, &ace, broken)) {
        if (ace.has_sid) read_whole(ace.sid);
        aces.push_back(ace);
    }
    return aces;
}

std::string sid_text(const SdSid& sid)
{
    std::vector<uint8_t> copy(sid.bytes, sid.bytes + sid.size);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW((PSID)copy.data(), &text)) return "<not a SID>";
    std::string out;
    for (const wchar_t* p = text; *p; p++) out += (char)*p;
    LocalFree(text);
    return out;
}

/*-*******************************************************
 *  What the system writes
 *********************************************************/

TEST(SecurityDescriptor, ReadsOwnerAcesAndLabelAsWritten)
{
    std::vector<uint8_t> bytes = descriptor_from(
        L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(D;;0x2;;;WD)(A;OICIIO;0x1301bf;;;AU)S:(ML;;NW;;;HI)");
    GuardedBytes guarded(bytes);
    SdDescriptor descriptor;
    ASSERT_TRUE(sd_read(guarded.data(), guarded.size(), &descriptor));
    ASSERT_TRUE(descriptor.has_owner);
    EXPECT_EQ(sid_text(descriptor.owner), "S-1-5-21-1-2-3-1001");
    ASSERT_TRUE(descriptor.has_dacl);
    bool broken = true;
    std::vector<SdAce> aces = aces_of(descriptor.dacl, &broken);
    EXPECT_FALSE(broken);
    ASSERT_EQ(aces.size(), 3u);
    EXPECT_EQ(aces[0].type, SD_ACE_ACCESS_ALLOWED);
    EXPECT_EQ(aces[0].mask, (uint32_t)FILE_ALL_ACCESS);
    EXPECT_EQ(sid_text(aces[0].sid), "S-1-5-18");
    EXPECT_EQ(aces[1].type, SD_ACE_ACCESS_DENIED);
    EXPECT_EQ(aces[1].mask, 2u);
    EXPECT_EQ(sid_text(aces[1].sid), "S-1-1-0");
    EXPECT_NE(aces[2].flags & SD_ACE_INHERIT_ONLY, 0);
    EXPECT_EQ(aces[2].mask, 0x1301bfu);
    ASSERT_TRUE(descriptor.has_sacl);
    std::vector<SdAce> labels = aces_of(descriptor.sacl, &broken);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].type, SD_ACE_MANDATORY_LABEL);
    EXPECT_EQ(sd_sid_last_sub_authority(&labels[0].sid), (uint32_t)SECURITY_MANDATORY_HIGH_RID);
}

TEST(SecurityDescriptor, AbsentPartsReadAsAbsent)
{
    std::vector<uint8_t> bytes = descriptor_from(L"D:(A;;FA;;;SY)");
    SdDescriptor descriptor;
    ASSERT_TRUE(sd_read(bytes.data(), bytes.size(), &descriptor));
    EXPECT_FALSE(descriptor.has_owner);
    EXPECT_FALSE(descriptor.has_sacl);
    // A DACL that the control does not mark present is no DACL.
    bytes[2] &= (uint8_t)~0x04;
    ASSERT_TRUE(sd_read(bytes.data(), bytes.size(), &descriptor));
    EXPECT_FALSE(descriptor.has_dacl);
}

TEST(SecurityDescriptor, SidsCompareWhole)
{
    std::vector<uint8_t> a = descriptor_from(L"O:S-1-5-21-1-2-3-1001");
    std::vector<uint8_t> b = descriptor_from(L"O:S-1-5-21-1-2-3-1002");
    std::vector<uint8_t> c = descriptor_from(L"O:S-1-5-21-1-2-3");
    SdDescriptor da, db, dc;
    ASSERT_TRUE(sd_read(a.data(), a.size(), &da));
    ASSERT_TRUE(sd_read(b.data(), b.size(), &db));
    ASSERT_TRUE(sd_read(c.data(), c.size(), &dc));
    EXPECT_TRUE(sd_sid_equal(&da.owner, &da.owner));
    EXPECT_FALSE(sd_sid_equal(&da.owner, &db.owner));
    EXPECT_FALSE(sd_sid_equal(&da.owner, &dc.owner));
    EXPECT_EQ(sd_sid_last_sub_authority(&da.owner), 1001u);
}

/*-*******************************************************
 *  Damaged descriptors
 *********************************************************/

// Every shorter piece of a whole descriptor reads inside its bytes: it
// is refused, or its ACL walk ends, broken or not, without a read past
// the end.
TEST(SecurityDescriptor, EveryTruncationReadsInsideItsBytes)
{
    std::vector<uint8_t> whole =
        descriptor_from(L"O:SYD:P(A;OICI;FA;;;SY)(A;;0x1200a9;;;S-1-5-21-1-2-3-1001)S:(ML;;NW;;;ME)");
    ASSERT_FALSE(whole.empty());
    for (size_t size = 0; size < whole.size(); size++) {
        GuardedBytes guarded(std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        SdDescriptor descriptor;
        if (!sd_read(guarded.data(), guarded.size(), &descriptor)) continue;
        if (descriptor.has_owner) read_whole(descriptor.owner);
        bool broken = false;
        if (descriptor.has_dacl) aces_of(descriptor.dacl, &broken);
        if (descriptor.has_sacl) aces_of(descriptor.sacl, &broken);
    }
}

struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool readable;   // sd_read takes it
    bool dacl_whole; // when readable: its DACL's ACEs all read
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t value)
{
    b[at] = (uint8_t)value;
    b[at + 1] = (uint8_t)(value >> 8);
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(value >> (8 * i));
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

size_t dacl_at(const std::vector<uint8_t>& b)
{
    return u32(b, 16);
}

// Where the DACL's second ACE starts.
size_t second_ace_at(const std::vector<uint8_t>& b)
{
    size_t first = dacl_at(b) + 8;
    return first + (b[first + 2] | (b[first + 3] << 8));
}

class SecurityDescriptorDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(SecurityDescriptorDamage, IsReadInsideItsBytesAndRefusedWhereItDoesNotFit)
{
    std::vector<uint8_t> bytes = descriptor_from(L"O:SYD:P(A;OICI;FA;;;SY)(A;;0x1200a9;;;WD)");
    ASSERT_FALSE(bytes.empty());
    GetParam().damage(bytes);
    GuardedBytes guarded(bytes);
    SdDescriptor descriptor;
    bool readable = sd_read(guarded.data(), guarded.size(), &descriptor);
    ASSERT_EQ(readable, GetParam().readable);
    if (!readable) return;
    if (descriptor.has_owner) read_whole(descriptor.owner);
    bool broken = false;
    aces_of(descriptor.dacl, &broken);
    EXPECT_EQ(!broken, GetParam().dacl_whole);
}

const DamageCase DAMAGE_CASES[] = {
    {"intact", [](std::vector<uint8_t>&) {}, true, true},
    {"not_self_relative", [](std::vector<uint8_t>& b) { b[3] &= 0x7f; }, false, false},
    {"other_revision", [](std::vector<uint8_t>& b) { b[0] = 2; }, false, false},
    {"owner_past_the_end", [](std::vector<uint8_t>& b) { put_u32(b, 4, (uint32_t)b.size() - 4); }, false, false},
    {"owner_offset_huge", [](std::vector<uint8_t>& b) { put_u32(b, 4, 0xFFFFFFF0u); }, false, false},
    {"owner_with_sixteen_sub_authorities", [](std::vector<uint8_t>& b) { b[u32(b, 4) + 1] = 16; }, false, false},
    {"owner_claims_more_than_is_there",
     [](std::vector<uint8_t>& b) {
         size_t owner = u32(b, 4);
         b.resize(owner + 8 + 4);
         b[owner + 1] = 15;
         put_u32(b, 16, 0);
     },
     false, false},
    {"dacl_past_the_end", [](std::vector<uint8_t>& b) { put_u32(b, 16, (uint32_t)b.size() - 2); }, false, false},
    {"dacl_size_past_the_end", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 2, 0xFFFF); }, false, false},
    {"dacl_size_below_its_head", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 2, 4); }, false, false},
    {"more_aces_than_the_dacl_holds", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 4, 300); }, true, false},
    {"ace_of_size_zero", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 8 + 2, 0); }, true, false},
    {"ace_past_the_dacl", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 8 + 2, 0xFFF0); }, true, false},
    {"last_ace_past_the_dacl", [](std::vector<uint8_t>& b) { put_u16(b, second_ace_at(b) + 2, 0xFFF0); }, true,
     false},
    {"ace_too_short_for_its_sid", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 8 + 2, 12); }, true, false},
    {"ace_sid_with_sixteen_sub_authorities", [](std::vector<uint8_t>& b) { b[dacl_at(b) + 8 + 8 + 1] = 16; }, true,
     false},
    {"fewer_aces_than_written", [](std::vector<uint8_t>& b) { put_u16(b, dacl_at(b) + 4, 1); }, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecurityDescriptorDamage, testing::ValuesIn(DAMAGE_CASES),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
