// The GPT's decoders and checks on records made here: the CRC, GUIDs, names, attribute bits,
// libfdisk's type names, the header checks one fault at a time, the partition checks, the
// protective MBR's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpt/gpt.h"
#include "gpt_fixtures.h"
#include "gptlib/gptlib.h"

namespace {

using gpt_test::texts;

// Checks the GPT decoding and checking functions on records assembled in memory, with no drive
// behind them: the drive records used here have null pointers and carry just a sector size and a
// sector count. Small builders turn readable values into stored bytes or decoded structures, the
// function under test runs on them, and its result is compared with exact text, so a change of
// wording or of the order of findings fails a test. Header tests go from header_fields_s through
// primary_with, which encodes a sector and decodes it again, to check_gpt_copy. Partition tests
// reuse such a header for its usable range, and the MBR tests write table entries into a 512 byte
// sector by offset.
gpt_guid_s guid_of(std::vector<uint8_t> bytes) {
    gpt_guid_s g;
    memcpy(g.bytes, bytes.data(), 16);
    return g;
}

// The EFI System type as stored on disk.
const std::vector<uint8_t> EFI_SYSTEM_BYTES = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                               0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

// The stored bytes of a GUID in text form.
gpt_guid_s guid_from_text(const char* text) {
    unsigned a, b, c, d[8];
    // The field widths cut the last two groups into single bytes, eight in all, because those are
    // stored in the order they are written. The text has to be the full hyphenated form, in either
    // case.
    sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
           &d[4], &d[5], &d[6], &d[7]);
    gpt_guid_s g;
    // The first three groups are numbers stored low byte first: C12A7328 becomes 28 73 2A C1, and
    // F81F becomes 1F F8. The eight bytes that follow are copied unswapped.
    put_le32(g.bytes, a);
    put_le16(g.bytes + 4, static_cast<uint16_t>(b));
    put_le16(g.bytes + 6, static_cast<uint16_t>(c));
    for (int i = 0; i < 8; i++) g.bytes[8 + i] = static_cast<uint8_t>(d[i]);
    return g;
}

TEST(GptRecords, Crc32IsTheStandardOne) {
    const char* check = "123456789";
    // CBF43926h is the published check value of CRC-32 for these nine digits, so a wrong
    // polynomial, bit order or final inversion shows here.
    EXPECT_EQ(gpt_crc32(0, reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    // Continued in two pieces, the same.
    uint32_t crc = gpt_crc32(0, reinterpret_cast<const uint8_t*>(check), 4);
    // The first call's result goes in as the start value, so the function must undo its own final
    // inversion before going on: 4 bytes, then 5, equal 9 at once.
    EXPECT_EQ(gpt_crc32(crc, reinterpret_cast<const uint8_t*>(check) + 4, 5), 0xCBF43926u);
}

TEST(GptRecords, GuidIsMixedEndian) {
    gpt_guid_s g = guid_of(EFI_SYSTEM_BYTES);
    // 32 digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    format_gpt_guid(&g, text);
    EXPECT_STREQ(text, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    // The way back through the text must give the same 16 bytes, so this also checks
    // guid_from_text, which later tests rely on for their type GUIDs.
    gpt_guid_s back = guid_from_text(text);
    EXPECT_TRUE(gpt_guids_equal(&g, &back));
    EXPECT_FALSE(gpt_guid_is_zero(&g));
    // Every byte in its place, in every digit's value.
    const std::pair<std::vector<uint8_t>, const char*> placed[] = {
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x0F},
         "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        {{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E,
          0x0F},
         "C3D2E1F0-A5B4-8796-7869-5A4B3C2D1E0F"},
        {std::vector<uint8_t>(16, 0), "00000000-0000-0000-0000-000000000000"},
        {std::vector<uint8_t>(16, 0xFF), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
    };
    for (const auto& p : placed) {
        gpt_guid_s guid = guid_of(p.first);
        char formatted[37];
        // Filled with a character that is no hex digit, so a digit left unwritten or a missing end
        // cannot pass unnoticed.
        memset(formatted, 'x', sizeof formatted);
        format_gpt_guid(&guid, formatted);
        EXPECT_STREQ(formatted, p.second);
    }
}

struct name_case {
    const char* what;
    // UTF-16 code units in the order of the name field, 36 at most, since that is all the field
    // holds.
    std::vector<uint16_t> units;
    const char* utf8;
};

TEST(GptRecords, NameFromUtf16) {
    const name_case cases[] = {
        {"ASCII", {'E', 'F', 'I'}, "EFI"},
        {"Latin-1 and BMP", {'c', 0xE9, ' ', 0x20AC}, "c\xC3\xA9 \xE2\x82\xAC"},
        {"a surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"a lone high surrogate", {'a', 0xD800, 'b'}, "a\\uD800b"},
        {"a lone low surrogate", {0xDC00}, "\\uDC00"},
        {"a high surrogate at the end", {'x', 0xDBFF}, "x\\uDBFF"},
        {"control characters", {'a', 0x07, 0x1B, 0x85}, "a\\x07\\x1B\\u0085"},
        {"bidirectional and zero-width marks",
         {'a', 0x202E, 'b', 0x2066, 0x200B, 0xFEFF},
         "a\\u202Eb\\u2066\\u200B\\uFEFF"},
        {"characters that pass", {0xE9, 0x2014, 0x20AC}, "\xC3\xA9\xE2\x80\x94\xE2\x82\xAC"},
        {"a backslash", {'a', '\\', 'u'}, "a\\\\u"},
        {"empty", {}, ""},
        {"ends at the first zero", {'a', 0, 'b'}, "a"},
    };
    for (const name_case& c : cases) {
        gpt_entry_s e;
        // Zeroing the record supplies the zero unit that ends a name shorter than the field.
        memset(&e, 0, sizeof e);
        for (size_t i = 0; i < c.units.size(); i++) put_le16(e.name + 2 * i, c.units[i]);
        EXPECT_EQ(gpt_name_utf8(&e), c.utf8) << c.what;
    }
    // All 36 units used, no zero at the end.
    gpt_entry_s e;
    // The letters run A to Z and then A to J. With the field full there is no zero unit to stop
    // at, so decoding must end at the field's length; each letter is one byte in UTF-8, hence 36.
    for (int i = 0; i < 36; i++) put_le16(e.name + 2 * i, 'A' + i % 26);
    EXPECT_EQ(gpt_name_utf8(&e).size(), 36u);
}

struct attribute_case {
    const char* type;
    // The attribute word as a number, bit 0 lowest. Bits 48-63 take their meaning from the type
    // GUID, which is why a case needs both.
    uint64_t bits;
    const char* text;
};

// The same bit reads differently by type: bit 63 is "no drive letter" on basic data, "no
// auto-mount" on a Linux root and plain "type bit 63" on Linux data. For ChromeOS, bits 48-51 are
// a number, the priority, and the tries left begin at bit 52: 3 << 48 with 2 << 52 gives priority
// 3 and 2 tries. Both are printed even when zero, whereas "successful" appears just when bit 56 is
// set. Names come in ascending bit order, so bit 50 precedes bit 61.
TEST(GptRecords, AttributesNamed) {
    const char* const basic_data = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    const char* const chromeos = "FE3A2A5D-4F32-41A7-B725-ACCC3285A309";
    const char* const linux_root = "4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709";
    const char* const linux_data = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
    const attribute_case cases[] = {
        {linux_data, 0, "none"},
        {linux_data, 1, "required"},
        {linux_data, 7, "required, no block IO, legacy BIOS bootable"},
        {linux_data, 1ull << 5, "reserved bit 5"},
        {linux_data, 1ull << 63, "type bit 63"},
        {basic_data, (1ull << 60) | (1ull << 62) | (1ull << 63),
         "read-only, hidden, no drive letter"},
        {basic_data, (1ull << 61) | (1ull << 50), "type bit 50, shadow copy"},
        {chromeos, (3ull << 48) | (2ull << 52) | (1ull << 56),
         "priority 3, tries left 2, successful"},
        {chromeos, (15ull << 48) | 4, "legacy BIOS bootable, priority 15, tries left 0"},
        {linux_root, (1ull << 59) | (1ull << 60) | (1ull << 63),
         "grow file system, read-only, no auto-mount"},
    };
    for (const attribute_case& c : cases) {
        gpt_entry_s e;
        memset(&e, 0, sizeof e);
        // The type goes in as stored bytes, since gpt_attributes_text gets nothing but the entry
        // and must recognise the type from them.
        e.type_guid = guid_from_text(c.type);
        e.attributes = c.bits;
        EXPECT_EQ(gpt_attributes_text(&e), c.text) << c.type << " " << std::hex << c.bits;
    }
}

// The types whose bits are named are the ones libfdisk names so (which checks their GUIDs).
// The names are built in: no run is without them.
TEST(GptRecords, TypeNamesFromLibfdisk) {
    char name[128];
    EXPECT_TRUE(gpt_type_name("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", name, sizeof name));
    EXPECT_STREQ(name, "EFI System");
    EXPECT_TRUE(gpt_type_names_loaded());
    EXPECT_EQ(gpt_type_names_error(), nullptr);
    // rfind with position 0 can match at the very start alone, so this is a prefix test: any 2.x
    // release passes.
    EXPECT_EQ(std::string(gpt_type_names_source()).rfind("libfdisk 2.", 0), 0u)
        << gpt_type_names_source();
    // The lookup must ignore the case of the hex digits.
    EXPECT_TRUE(gpt_type_name("c12a7328-f81f-11d2-ba4b-00a0c93ec93b", name, sizeof name));
    EXPECT_FALSE(gpt_type_name("01234567-89AB-CDEF-0123-456789ABCDEF", name, sizeof name));
    // An unknown type empties the buffer as well as returning false. Without that, the "EFI
    // System" of the lookup before would still stand there.
    EXPECT_STREQ(name, "");
    const std::pair<const char*, const char*> named[] = {
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
        {"FE3A2A5D-4F32-41A7-B725-ACCC3285A309", "ChromeOS kernel"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"44479540-F297-41B2-9AF7-D131D5F0458A", "Linux root (x86)"},
        {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
        {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "Linux root (ARM-64)"},
        {"75250D76-8CC6-458E-BD66-BD47CC81A812", "Linux /usr (x86)"},
        {"8484680C-9521-48C6-9C11-B0720656F69E", "Linux /usr (x86-64)"},
        {"B0E01050-EE5F-4390-949A-9101B17104E9", "Linux /usr (ARM-64)"},
        {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
        {"3B8F8425-20E0-4F3B-907F-1A25A76F98E8", "Linux server data"},
        {"4D21B016-B534-45C2-A9FB-5C16E091FD2D", "Linux variable data"},
        {"7EC6F557-3BC5-4ACA-B293-16EF5DF639D1", "Linux temporary data"},
    };
    for (const auto& n : named) {
        EXPECT_TRUE(gpt_type_name(n.first, name, sizeof name)) << n.first;
        EXPECT_STREQ(name, n.second) << n.first;
    }
    // A short buffer gets the name cut, ended.
    char short_name[4];
    // Four bytes leave room for three characters and the terminator. A cut name still counts as
    // found, so the result is true.
    EXPECT_TRUE(gpt_type_name("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", short_name, 4));
    EXPECT_STREQ(short_name, "EFI");
}

// The larger sizes follow from a 64 KiB buffer: 65536 / 1024 = 64, 65536 / 4096 = 16, 65536 /
// 65536 = 1. At 512 bytes the same division gives 128, and there the lower limit of 127 sectors
// takes over.
TEST(GptRecords, ReadsStayWithinThePacketAndARealModeBuffer) {
    EXPECT_EQ(gpt_read_sectors_max(512), 127);
    EXPECT_EQ(gpt_read_sectors_max(1024), 64);
    EXPECT_EQ(gpt_read_sectors_max(4096), 16);
    EXPECT_EQ(gpt_read_sectors_max(65536), 1);
}

// ---- The header checks, one fault at a time -----------------------------------------------

// A drive of 12288 sectors of 512 bytes, as the sgdisk tests' disk.
const gpt_drive_s DRIVE_12288 = {nullptr, nullptr, 512, 12288, false_c};

// The defaults describe a sound primary header for DRIVE_12288, and a test changes just what it is
// about. They depend on one another: 128 entries of 128 bytes are 16384 bytes, 32 sectors, so the
// array fills LBAs 2-33 and the usable range can begin at 34. At the other end the backup array
// takes 12255-12286 and its header 12287, which leaves 12254 as the last usable LBA. A changed
// default would shift many of the expected messages.
struct header_fields_s {
    uint32_t revision = GPT_REVISION_1_0;
    uint32_t header_size = 92;
    uint32_t reserved = 0;
    uint64_t my_lba = 1, alternate_lba = 12287, first_usable = 34, last_usable = 12254;
    uint64_t array_lba = 2;
    uint32_t entry_count = 128, entry_size = 128;
    uint8_t tail_byte = 0;  // put at byte 200
};

// A primary copy with these fields, its CRC right, its array read and sound.
gpt_copy_s primary_with(const header_fields_s& f, uint32_t sector_bytes = 512) {
    // Starting from zeros matters twice: the upper halves of the 64-bit LBAs are not written
    // below, so the values must fit in 32 bits, and the header's CRC field must be zero while its
    // CRC is computed.
    std::vector<uint8_t> s(sector_bytes, 0);
    memcpy(s.data(), "EFI PART", 8);
    put_le32(&s[8], f.revision);
    put_le32(&s[12], f.header_size);
    put_le32(&s[20], f.reserved);
    put_le32(&s[24], static_cast<uint32_t>(f.my_lba));
    put_le32(&s[32], static_cast<uint32_t>(f.alternate_lba));
    put_le32(&s[40], static_cast<uint32_t>(f.first_usable));
    put_le32(&s[48], static_cast<uint32_t>(f.last_usable));
    // One nonzero byte in the disk GUID, so that it is not all zero.
    s[56] = 0x11;
    put_le32(&s[72], static_cast<uint32_t>(f.array_lba));
    put_le32(&s[80], f.entry_count);
    put_le32(&s[84], f.entry_size);
    // The same number is set as the computed array CRC further down, which makes the array count
    // as sound although no entries exist.
    put_le32(&s[88], 0x12345678);
    s[200] = f.tail_byte;
    // A header size outside 92 to the sector's size cannot serve as the CRC's length: 513 would
    // read beyond a 512 byte sector. Those cases take the CRC over 92 bytes instead.
    uint32_t size = f.header_size >= 92 && f.header_size <= sector_bytes ? f.header_size : 92;
    // Has to come after the other fields are in place, because the CRC covers them. The tail byte
    // at 200 lies beyond a 92 byte header and so does not enter it.
    put_le32(&s[16], gpt_crc32(0, s.data(), size));
    gpt_copy_s copy = gpt_copy_s();
    copy.tried = true_c;
    copy.lba = 1;
    // Zero stands for a read that succeeded; ReadFailureAndMissingSignature sets 04h to get the
    // opposite.
    copy.header_status = 0;
    decode_gpt_header(s.data(), sector_bytes, 1, &copy.header);
    copy.array_tried = true_c;
    copy.array_status = 0;
    copy.computed_array_crc32 = 0x12345678;
    return copy;
}

struct header_case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(header_fields_s*);
    std::vector<std::string> findings;
    // Not the same as "no errors": an entry array over the header or past the drive's end is an
    // Error, yet the header stays usable. The cases that make it unusable are a bad header size, a
    // wrong own LBA and a bad entry size.
    bool usable;
};

// One changed field can bring more than one finding, and they are listed in the order the checks
// give them. Entry size 192 makes the array 128 x 192 = 24576 bytes, 48 sectors, so it reaches LBA
// 49 and runs into the usable range from 34. An own LBA of 2 also puts the header inside its array
// at 2-33. With 40000 entries the array is 5120000 bytes, 10000 sectors, LBAs 2-10001.
TEST(GptHeaderChecks, OneFaultAtATime) {
    const std::string p = "primary GPT header at LBA 1: ";
    const header_case cases[] = {
        {"sound", [](header_fields_s*) {}, {}, true},
        {"revision",
         [](header_fields_s* f) { f->revision = 0x00020000; },
         {"Warning: " + p + "revision 00020000h, not 00010000h (1.0)"},
         true},
        {"header too small",
         [](header_fields_s* f) { f->header_size = 91; },
         {"Error: " + p + "header size 91 bytes, not within 92 and 512"},
         false},
        {"header larger than its sector",
         [](header_fields_s* f) { f->header_size = 513; },
         {"Error: " + p + "header size 513 bytes, not within 92 and 512"},
         false},
        {"reserved word",
         [](header_fields_s* f) { f->reserved = 7; },
         {"Warning: " + p + "reserved bytes 20-23 hold 00000007h, not 0"},
         true},
        {"reserved tail",
         [](header_fields_s* f) { f->tail_byte = 0xAB; },
         {"Warning: " + p + "reserved byte 200 after the header's 92 bytes holds ABh, not 0"},
         true},
        {"own LBA",
         [](header_fields_s* f) { f->my_lba = 2; },
         {"Error: primary GPT header at LBA 1 gives its own LBA as 2",
          "Error: " + p + "entry array at LBAs 2-33 covers the header at LBA 2"},
         false},
        {"entry size 192",
         [](header_fields_s* f) { f->entry_size = 192; },
         {"Error: " + p + "usable LBAs 34-12254 overlap the entry array at LBAs 2-49",
          "Error: " + p + "entry size 192 bytes, not 128 x 2^n"},
         false},
        {"entry size 64",
         [](header_fields_s* f) {
             // The count is doubled as the size is halved, so the array stays at 16384 bytes and
             // LBAs 2-33 and the entry size is the sole finding. The case of 256 byte entries
             // balances the two the other way round.
             f->entry_size = 64;
             f->entry_count = 256;
         },
         {"Error: " + p + "entry size 64 bytes, not 128 x 2^n"},
         false},
        {"entry size 256 is sound",
         [](header_fields_s* f) {
             f->entry_size = 256;
             f->entry_count = 64;
         },
         {},
         true},
        {"small array",
         [](header_fields_s* f) { f->entry_count = 4; },
         {"Warning: " + p +
          "entry array of 4 entries x 128 bytes = 512 bytes, smaller than 16384 (16 KiB)"},
         true},
        {"usable range over the array",
         [](header_fields_s* f) { f->first_usable = 20; },
         {"Error: " + p + "usable LBAs 20-12254 overlap the entry array at LBAs 2-33"},
         true},
        {"usable range over both headers and the MBR",
         [](header_fields_s* f) {
             // The widest range possible on this drive, 0-12287, takes in the MBR, both headers
             // and the array. Four entries of 128 bytes fill one sector, which is why the array
             // reads as LBAs 12000-12000 and the warning about its small size comes too.
             f->first_usable = 0;
             f->last_usable = 12287;
             f->array_lba = 12000;
             f->entry_count = 4;
         },
         {"Error: " + p + "usable LBAs 0-12287 include the MBR at LBA 0",
          "Error: " + p + "usable LBAs 0-12287 overlap the header itself at LBA 1",
          "Error: " + p + "usable LBAs 0-12287 overlap the other header at LBA 12287",
          "Error: " + p + "usable LBAs 0-12287 overlap the entry array at LBAs 12000-12000",
          "Warning: " + p +
              "entry array of 4 entries x 128 bytes = 512 bytes, smaller than 16384 (16 KiB)"},
         true},
        {"usable range upside down",
         [](header_fields_s* f) {
             f->first_usable = 500;
             f->last_usable = 400;
         },
         {"Error: " + p + "first usable LBA 500 above last usable LBA 400"},
         true},
        {"array over the header",
         [](header_fields_s* f) { f->array_lba = 1; },
         {"Error: " + p + "entry array at LBAs 1-32 covers the header at LBA 1"},
         true},
        {"array past the end",
         [](header_fields_s* f) { f->array_lba = 12280; },
         {"Error: " + p + "entry array at LBAs 12280-12311 lies outside the drive's LBAs 1-12287"},
         true},
        {"array too large to read",
         [](header_fields_s* f) { f->entry_count = 40000; },
         {"Error: " + p + "usable LBAs 34-12254 overlap the entry array at LBAs 2-10001",
          "Error: " + p +
              "entry array of 40000 entries x 128 bytes = 5120000 bytes, more than 4194304: not "
              "read"},
         true},
    };
    for (const header_case& c : cases) {
        // Fresh defaults for each case, so no change carries over to the next.
        header_fields_s f;
        c.change(&f);
        gpt_copy_s copy = primary_with(f);
        // The second argument says which copy this is: true_c gives findings about the primary,
        // false_c about the backup.
        check_gpt_copy(&DRIVE_12288, true_c, &copy);
        EXPECT_EQ(texts(copy.findings), c.findings) << c.what;
        EXPECT_EQ(gpt_header_usable(&copy), c.usable ? true_c : false_c) << c.what;
    }
}

TEST(GptHeaderChecks, ReadFailureAndMissingSignature) {
    gpt_copy_s copy = gpt_copy_s();
    copy.tried = true_c;
    copy.lba = 12287;
    // With a nonzero status there is no header to judge, so the read failure must be the one
    // finding, without complaints about the signature or fields of the empty record.
    copy.header_status = 0x04;
    check_gpt_copy(&DRIVE_12288, false_c, &copy);
    EXPECT_EQ(texts(copy.findings), std::vector<std::string>{"Error: backup GPT header at LBA "
                                                             "12287 cannot be read (status 04h)"});
    EXPECT_FALSE(gpt_header_usable(&copy));
}

TEST(GptHeaderChecks, BackupMustPointBackToLba1) {
    header_fields_s f;
    f.my_lba = 12287;
    f.alternate_lba = 5;
    // The backup's array lies before its header: 32 sectors from 12255 end at 12286, directly
    // between the last usable LBA 12254 and the header at 12287. The alternate LBA is thus left as
    // the single fault.
    f.array_lba = 12255;
    gpt_copy_s copy = primary_with(f);
    // primary_with builds its copy as read from LBA 1. The copy and its decoded header each record
    // that place, and both are moved to 12287 to agree with the header's own LBA.
    copy.lba = 12287;
    copy.header.read_at_lba = 12287;
    check_gpt_copy(&DRIVE_12288, false_c, &copy);
    EXPECT_EQ(texts(copy.findings),
              std::vector<std::string>{"Error: backup GPT header at LBA 12287: alternate LBA 5, "
                                       "not 1 (the primary header)"});
}

TEST(GptHeaderChecks, ArrayCrcMismatchIsNamedWithItsLbas) {
    gpt_copy_s copy = primary_with(header_fields_s());
    // The header still stores 12345678h, so the entries now seem to differ from what the header
    // vouches for.
    copy.computed_array_crc32 = 0xDEADBEEF;
    check_gpt_copy(&DRIVE_12288, true_c, &copy);
    EXPECT_EQ(texts(copy.findings),
              std::vector<std::string>{"Error: primary GPT entry array at LBAs 2-33: CRC32 "
                                       "12345678h, computed DEADBEEFh"});
    // The two predicates part here: usable concerns the header alone, while valid also requires
    // the array's CRC to match.
    EXPECT_TRUE(gpt_header_usable(&copy));
    EXPECT_FALSE(gpt_copy_valid(&copy));
}

// ---- The partitions -----------------------------------------------------------------------

gpt_entry_s entry(uint32_t number, uint64_t first, uint64_t last, uint8_t unique) {
    gpt_entry_s e;
    memset(&e, 0, sizeof e);
    e.number = number;
    e.type_guid = guid_of(EFI_SYSTEM_BYTES);
    // Sets the lowest byte of the GUID's first group, the rest staying zero: 7 reads
    // 00000007-0000-0000-0000-000000000000. Entries given the same number therefore share a unique
    // GUID.
    e.unique_guid.bytes[0] = unique;
    e.first_lba = first;
    e.last_lba = last;
    return e;
}

struct entries_case {
    const char* what;
    std::vector<gpt_entry_s> entries;
    std::vector<std::string> findings;
};

// Last LBAs are inclusive, so 2048-4095 and 4096-6143 are neighbours, while 2048-4096 and
// 4096-6143 share a sector. In the case of one long partition, 2 and 3 do not touch each other but
// both lie in 1, so comparing each partition just with the next by start would miss the pair 1 and
// 3. A pair is named with the lower number first, whatever the order in the list. A range one
// sector too long, to 12255, is already outside.
TEST(GptEntryChecks, Table) {
    // Only the decoded header is used, for its usable range 34-12254, so one copy serves all the
    // cases.
    gpt_copy_s copy = primary_with(header_fields_s());
    const entries_case cases[] = {
        {"sound, out of order", {entry(1, 4096, 6143, 1), entry(2, 2048, 4095, 2)}, {}},
        {"ends before it begins",
         {entry(3, 4096, 4095, 1)},
         {"Error: GPT partition 3 ends at LBA 4095, before it begins at LBA 4096"}},
        {"outside the usable range",
         {entry(1, 33, 2047, 1), entry(2, 10240, 12255, 2)},
         {"Error: GPT partition 1 (LBAs 33-2047) lies outside the usable LBAs 34-12254",
          "Note: GPT partition 1 begins at LBA 33, not on a 1 MiB boundary (a multiple of 2048 "
          "sectors)",
          "Error: GPT partition 2 (LBAs 10240-12255) lies outside the usable LBAs 34-12254"}},
        {"overlaps, one long partition over two",
         {entry(1, 2048, 10239, 1), entry(2, 4096, 6143, 2), entry(3, 8192, 8199, 3)},
         {"Error: GPT partitions 1 (LBAs 2048-10239) and 2 (LBAs 4096-6143) overlap",
          "Error: GPT partitions 1 (LBAs 2048-10239) and 3 (LBAs 8192-8199) overlap"}},
        {"touching by one sector",
         {entry(2, 2048, 4096, 1), entry(1, 4096, 6143, 2)},
         {"Error: GPT partitions 1 (LBAs 4096-6143) and 2 (LBAs 2048-4096) overlap"}},
        {"the same unique GUID",
         {entry(1, 2048, 4095, 7), entry(4, 6144, 8191, 9), entry(2, 4096, 6143, 7)},
         {"Error: GPT partitions 1 and 2 have the same unique GUID "
          "00000007-0000-0000-0000-000000000000"}},
    };
    for (const entries_case& c : cases) {
        gpt_findings_t findings;
        check_gpt_entries(&DRIVE_12288, &copy.header, c.entries, &findings);
        EXPECT_EQ(texts(findings), c.findings) << c.what;
    }
    // 4 KiB sectors: 1 MiB is 256 sectors.
    const gpt_drive_s drive_4k = {nullptr, nullptr, 4096, 12288, false_c};
    gpt_findings_t findings;
    // The usable range still comes from the header above. 600 is 2 x 256 + 88 and so off the
    // boundary, while partition 1 at 256 is on it.
    check_gpt_entries(&drive_4k, &copy.header, {entry(1, 256, 511, 1), entry(2, 600, 700, 2)},
                      &findings);
    EXPECT_EQ(texts(findings),
              std::vector<std::string>{"Note: GPT partition 2 begins at LBA 600, not on a 1 MiB "
                                       "boundary (a multiple of 256 sectors)"});
}

// ---- The protective MBR -------------------------------------------------------------------

struct protective_case {
    const char* what;
    // Counted from 0, while the messages count from 1: slot 2 is reported as slot 3.
    int slot;
    uint8_t boot_ind;
    uint32_t start, size;
    std::vector<std::string> findings;
};

// The entry should begin at LBA 1 and cover the rest of the drive, 12288 - 1 = 12287 sectors;
// FFFFFFFFh is accepted as well. Beginning at LBA 2 with 12286 sectors still ends at the last LBA,
// but both the start and the size are reported. A wrong slot or an active flag brings Notes and
// leaves the kind protective.
TEST(GptProtectiveMbr, Checks) {
    // No GPT was read into this record, so the protective verdict in these cases comes from the
    // MBR's EEh entry.
    gpt_disk_s disk = gpt_disk_s();
    const protective_case cases[] = {
        {"over the disk", 0, 0, 1, 12287, {}},
        {"FFFFFFFFh sectors", 0, 0, 1, 0xFFFFFFFF, {}},
        {"from LBA 2",
         0,
         0,
         2,
         12286,
         {"Error: the MBR's EEh entry (slot 1) begins at LBA 2, not at LBA 1 where the GPT header "
          "lies",
          "Warning: the MBR's EEh entry covers 12286 sectors (LBAs 2-12287), not the drive's "
          "12287 after the MBR"}},
        {"in slot 3, active",
         2,
         0x80,
         1,
         12287,
         {"Note: the MBR's EEh entry is in slot 3, not in slot 1",
          "Note: the MBR's EEh entry has the boot indicator 80h (UEFI wants 00h; some BIOSes boot "
          "only from an active entry)"}},
    };
    for (const protective_case& c : cases) {
        std::vector<uint8_t> mbr(512, 0);
        // Table entries are 16 bytes each. Within one, byte 0 is the boot indicator, byte 4 the
        // type, bytes 8-11 the first LBA and bytes 12-15 the sector count, both low byte first.
        uint8_t* p = &mbr[PARTTABLE_OFFSET + 16 * c.slot];
        p[0] = c.boot_ind;
        p[4] = 0xEE;
        put_le32(p + 8, c.start);
        put_le32(p + 12, c.size);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        gpt_mbr_judgement_s j;
        judge_mbr_by_gpt(mbr.data(), &DRIVE_12288, &disk, &j);
        EXPECT_EQ(j.kind, gpt_mbr_protective_c) << c.what;
        EXPECT_EQ(texts(j.findings), c.findings) << c.what;
    }
}

TEST(GptProtectiveMbr, DosMbrWithoutGptSaysNothing) {
    gpt_disk_s disk = gpt_disk_s();  // no GPT header at LBA 1
    std::vector<uint8_t> mbr(512, 0);
    // An ordinary partition of type 83h over LBAs 2048-6143. With neither an EEh entry nor a GPT
    // there is nothing to hold against it, so the findings must be empty.
    mbr[PARTTABLE_OFFSET + 4] = 0x83;
    put_le32(&mbr[PARTTABLE_OFFSET + 8], 2048);
    put_le32(&mbr[PARTTABLE_OFFSET + 12], 4096);
    gpt_mbr_judgement_s j;
    judge_mbr_by_gpt(mbr.data(), &DRIVE_12288, &disk, &j);
    EXPECT_EQ(j.kind, gpt_mbr_no_EE_c);
    EXPECT_TRUE(j.findings.empty());
}

// The protective entry's C/H/S as sgdisk writes them: 255 heads, 63 sectors, FF FF FF past
// cylinder 1023.
TEST(GptProtectiveMbr, ChsAsPartitioningToolsWriteThem) {
    const struct {
        uint64_t lba;
        // In the order of an MBR entry: head, then the sector in bits 0-5 with the cylinder's top
        // two bits in 6-7, then the cylinder's low eight bits. LBA 204799 is 12 x 16065 + 190 x 63
        // + 49; sectors count from 1, so it becomes 12/190/50, or BE 32 0C. The last reachable LBA
        // is 1024 x 255 x 63 - 1 = 16450559, and it differs from the "beyond" mark in the head
        // alone, FEh against FFh.
        uint8_t chs[3];
    } cases[] = {
        {1, {0x00, 0x02, 0x00}},         // 0/0/2
        {12287, {0xC3, 0x03, 0x00}},     // 0/195/3, a 6 MiB disk's end
        {204799, {0xBE, 0x32, 0x0C}},    // 12/190/50, 100 MiB
        {16450559, {0xFE, 0xFF, 0xFF}},  // 1023/254/63, the last sector C/H/S reaches
        {16450560, {0xFF, 0xFF, 0xFF}},  // beyond
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t chs[3];
        gpt_protective_chs(c.lba, chs);
        // Arrays would compare by address; as vectors they compare by content, and a failure
        // prints the bytes.
        EXPECT_EQ(std::vector<uint8_t>(chs, chs + 3), std::vector<uint8_t>(c.chs, c.chs + 3))
            << c.lba;
    }
}

// What a GPT sector would lie over: LBA 0, a chain table sector, a partition of the MBR (not
// its EEh entry); nothing in an MBR without a signature.
TEST(GptProtectiveMbr, SectorConflicts) {
    // Entry 1 is the EEh entry over LBAs 1-12287, entry 2 a partition of 4096 sectors from 8192,
    // so up to 12287. Every LBA tried except 0 lies in the EEh entry, which would report a
    // conflict at 1 and 8191 if it were counted.
    std::vector<uint8_t> mbr(512, 0);
    mbr[PARTTABLE_OFFSET + 4] = 0xEE;
    put_le32(&mbr[PARTTABLE_OFFSET + 8], 1);
    put_le32(&mbr[PARTTABLE_OFFSET + 12], 12287);
    mbr[PARTTABLE_OFFSET + 16 + 4] = 0x83;
    put_le32(&mbr[PARTTABLE_OFFSET + 16 + 8], 8192);
    put_le32(&mbr[PARTTABLE_OFFSET + 16 + 12], 4096);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // The list holds LBA 0 too, yet a conflict there must be named as the Master Boot Record and
    // not as a chain table sector.
    const std::vector<uint64_t> tables = {0, 6000};
    const struct {
        uint64_t lba;
        const char* over;
    } cases[] = {
        {0, "LBA 0, the Master Boot Record"},
        {1, ""},
        {6000, "the partition table sector at LBA 6000 of the MBR's chain"},
        {8191, ""},
        {8192, "MBR partition 2 (type 83h, LBAs 8192-12287)"},
        {12287, "MBR partition 2 (type 83h, LBAs 8192-12287)"},
    };
    // 8191 and 8192 test the partition's first sector from both sides, and 12287 tests that its
    // last one is included.
    for (const auto& c : cases)
        EXPECT_EQ(gpt_sector_conflict(c.lba, mbr.data(), tables), c.over) << c.lba;
    // Half the signature is enough to void the table: LBA 8192 conflicted a moment ago and now
    // does not, though the entries are unchanged.
    mbr[511] = 0;
    EXPECT_EQ(gpt_sector_conflict(8192, mbr.data(), tables), "");
    // A null MBR is allowed and means there is no table to conflict with.
    EXPECT_EQ(gpt_sector_conflict(8192, nullptr, {}), "");
}

}  // namespace
