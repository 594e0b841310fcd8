// The GPT's records: GUIDs, the header and the entries decoded from sector bytes, the
// entry's name and attribute bits in words, the type names.
#include <cstring>

#include "gpt.h"
#include "gptlib/gptlib.h"

namespace {

// Joins two 32-bit reads, the low half first. The high half is widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
uint64_t get_le64(const uint8_t* p) {
    return static_cast<uint64_t>(get_le32(p)) | (static_cast<uint64_t>(get_le32(p + 4)) << 32);
}

// Header field offsets.
const uint32_t HDR_SIGNATURE = 0, HDR_REVISION = 8, HDR_SIZE = 12, HDR_CRC = 16, HDR_RESERVED = 20,
               HDR_MY_LBA = 24, HDR_ALTERNATE_LBA = 32, HDR_FIRST_USABLE = 40, HDR_LAST_USABLE = 48,
               HDR_DISK_GUID = 56, HDR_ARRAY_LBA = 72, HDR_ENTRY_COUNT = 80, HDR_ENTRY_SIZE = 84,
               HDR_ARRAY_CRC = 88;

// Entry field offsets.
const uint32_t ENT_TYPE = 0, ENT_UNIQUE = 16, ENT_FIRST = 32, ENT_LAST = 40, ENT_ATTRIBUTES = 48,
               ENT_NAME = 56;

// Type GUIDs whose bits 48-63 mean something.
const char* const MS_BASIC_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
// gpt_attributes_text compares these strings by strcmp with format_gpt_guid's output, so they must
// keep its form: upper-case digits, dashes, no braces.
const char* const MS_RECOVERY = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC";
const char* const CHROMEOS_KERNEL = "FE3A2A5D-4F32-41A7-B725-ACCC3285A309";
const char* const LINUX_SWAP = "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F";
const char* const EFI_SYSTEM = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
// The Linux discoverable partitions that take the read-only, grow-file-system and
// no-auto-mount bits (root and /usr for x86, x86-64 and AArch64, /home, /srv, /var, /tmp).
const char* const LINUX_DISCOVERABLE[] = {
    "44479540-F297-41B2-9AF7-D131D5F0458A", "4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709",
    "B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "75250D76-8CC6-458E-BD66-BD47CC81A812",
    "8484680C-9521-48C6-9C11-B0720656F69E", "B0E01050-EE5F-4390-949A-9101B17104E9",
    "933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "3B8F8425-20E0-4F3B-907F-1A25A76F98E8",
    "4D21B016-B534-45C2-A9FB-5C16E091FD2D", "7EC6F557-3BC5-4ACA-B293-16EF5DF639D1",
};

// The separator goes in front of an item only when text already holds one, so a list neither
// starts nor ends with a comma.
void append_item(std::string* text, const std::string& item) {
    if (!text->empty())
        *text += ", ";
    *text += item;
}

}  // namespace

// By hand, not snprintf: a report of 128 entries formats each GUID several times.
void format_gpt_guid(const gpt_guid_s* guid, char text[37]) {
    static const char digits[] = "0123456789ABCDEF";
    // The stored byte of each pair of digits: the first three fields little-endian.
    static const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // Writes 32 digits, 4 dashes and the terminator, which fill the 37 characters exactly.
    char* t = text;
    for (int i = 0; i < 16; i++) {
        // Dashes before byte pairs 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *t++ = '-';
        // For example, stored bytes A2 A0 D0 EB come out as EBD0A0A2, because order begins 3, 2,
        // 1, 0.
        uint8_t byte = guid->bytes[order[i]];
        *t++ = digits[byte >> 4];
        *t++ = digits[byte & 0x0F];
    }
    *t = '\0';
}

boolean_t gpt_guid_is_zero(const gpt_guid_s* guid) {
    for (uint8_t byte : guid->bytes)
        if (byte != 0)
            return false_c;
    return true_c;
}

boolean_t gpt_guids_equal(const gpt_guid_s* a, const gpt_guid_s* b) {
    return to_boolean(memcmp(a->bytes, b->bytes, sizeof a->bytes) == 0);
}

// The sector must hold sector_bytes bytes, and at least the 92 of the defined fields, which are
// read whatever the signature or size says. Nothing is rejected here: callers judge by
// has_signature and header_crc_computed. The lba is where the sector was read, kept apart from the
// header's own my_lba so that the two can be compared.
void decode_gpt_header(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                       gpt_header_s* header) {
    // The CRC result and the tail fields are set only under conditions below; zeroing first makes
    // them read as "not computed" and "none found".
    memset(header, 0, sizeof *header);
    memcpy(header->signature, sector + HDR_SIGNATURE, 8);
    header->revision = get_le32(sector + HDR_REVISION);
    header->header_size = get_le32(sector + HDR_SIZE);
    header->header_crc32 = get_le32(sector + HDR_CRC);
    header->reserved = get_le32(sector + HDR_RESERVED);
    header->my_lba = get_le64(sector + HDR_MY_LBA);
    header->alternate_lba = get_le64(sector + HDR_ALTERNATE_LBA);
    header->first_usable_lba = get_le64(sector + HDR_FIRST_USABLE);
    header->last_usable_lba = get_le64(sector + HDR_LAST_USABLE);
    memcpy(header->disk_guid.bytes, sector + HDR_DISK_GUID, 16);
    header->entry_array_lba = get_le64(sector + HDR_ARRAY_LBA);
    header->entry_count = get_le32(sector + HDR_ENTRY_COUNT);
    header->entry_size = get_le32(sector + HDR_ENTRY_SIZE);
    header->entry_array_crc32 = get_le32(sector + HDR_ARRAY_CRC);
    header->read_at_lba = lba;
    header->has_signature = to_boolean(memcmp(header->signature, "EFI PART", 8) == 0);
    // Both bounds are needed before header_size is used as a length: a smaller one could wrap the
    // subtraction of HDR_RESERVED, a larger one would read past the sector.
    if (header->header_size >= GPT_HEADER_BYTES_MIN && header->header_size <= sector_bytes) {
        static const uint8_t zero_crc[4] = {0, 0, 0, 0};
        // The CRC is defined with its own field taken as zero, so it is run in three pieces
        // without altering the sector: for a size of 92, 16 bytes, 4 zeros, then 72 bytes.
        uint32_t crc = gpt_crc32(0, sector, HDR_CRC);
        crc = gpt_crc32(crc, zero_crc, 4);
        crc = gpt_crc32(crc, sector + HDR_RESERVED, header->header_size - HDR_RESERVED);
        header->header_crc_computed = true_c;
        header->computed_header_crc32 = crc;
        // Only the first nonzero byte after the header is recorded. Its offset is at least
        // header_size, so an offset of 0 can stand for a clean tail.
        for (uint32_t i = header->header_size; i < sector_bytes; i++) {
            if (sector[i] != 0) {
                header->nonzero_tail_offset = i;
                header->nonzero_tail_byte = sector[i];
                break;
            }
        }
    }
}

// The caller must supply bytes up to the end of the name field. Every field is copied as stored,
// with no check of the LBAs; the callers in the repair code pass number counted from 1.
void decode_gpt_entry(const uint8_t* bytes, uint32_t number, gpt_entry_s* entry) {
    entry->number = number;
    memcpy(entry->type_guid.bytes, bytes + ENT_TYPE, 16);
    memcpy(entry->unique_guid.bytes, bytes + ENT_UNIQUE, 16);
    entry->first_lba = get_le64(bytes + ENT_FIRST);
    entry->last_lba = get_le64(bytes + ENT_LAST);
    entry->attributes = get_le64(bytes + ENT_ATTRIBUTES);
    memcpy(entry->name, bytes + ENT_NAME, sizeof entry->name);
}

// The type GUID alone decides: an entry with a zero type counts as unused even if its LBAs or name
// are filled in.
boolean_t gpt_entry_used(const gpt_entry_s* entry) {
    return to_boolean(!gpt_guid_is_zero(&entry->type_guid));
}

uint64_t gpt_array_bytes(const gpt_header_s* header) {
    // Widened before multiplying, since count and size come from the disk and their 32-bit product
    // could wrap: 65536 entries of 65536 bytes would give 0.
    return static_cast<uint64_t>(header->entry_count) * header->entry_size;
}

uint64_t gpt_array_sectors(const gpt_header_s* header, uint32_t sector_bytes) {
    // Rounds up to whole sectors: 16384 bytes take 32 sectors of 512 or 4 of 4096, and an empty
    // array takes 0. sector_bytes must not be zero.
    return (gpt_array_bytes(header) + sector_bytes - 1) / sector_bytes;
}

std::string gpt_name_utf8(const gpt_entry_s* entry) {
    std::string text;
    // The name need not be terminated: the loop stops at a zero unit or after the last one.
    const int units = sizeof entry->name / 2;
    for (int i = 0; i < units; i++) {
        uint32_t unit = get_le16(entry->name + 2 * i);
        if (unit == 0)
            break;
        // A high surrogate in the last unit has no partner to read, so it falls through to be
        // appended alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            uint32_t low = get_le16(entry->name + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83Dh DE00h gives 10000h + F400h + 200h = 1F600h.
                append_escaped_code_point(&text,
                                          0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low half, which would otherwise be appended again as a lone
                // surrogate.
                i++;
                continue;
            }
        }
        // Controls, bidirectional and zero-width marks and lone surrogates escaped
        // (escaped_text's form, as every name from outside is shown).
        append_escaped_code_point(&text, unit);
    }
    return text;
}

std::string gpt_attributes_text(const gpt_entry_s* entry) {
    uint64_t bits = entry->attributes;
    if (bits == 0)
        return "none";
    char type[37];
    format_gpt_guid(&entry->type_guid, type);
    bool microsoft = strcmp(type, MS_BASIC_DATA) == 0 || strcmp(type, MS_RECOVERY) == 0;
    bool chromeos = strcmp(type, CHROMEOS_KERNEL) == 0;
    bool discoverable = false;
    for (const char* guid : LINUX_DISCOVERABLE)
        discoverable = discoverable || strcmp(type, guid) == 0;
    bool no_auto_only = strcmp(type, LINUX_SWAP) == 0 || strcmp(type, EFI_SYSTEM) == 0;

    std::string text;
    const char* const common[3] = {"required", "no block IO", "legacy BIOS bootable"};
    // Bits 0-2 mean the same for every type, so they are named before the type is considered.
    for (int bit = 0; bit < 3; bit++)
        if (bits & (1ull << bit))
            append_item(&text, common[bit]);
    char item[64];
    // The mask covers bits 48-56: priority in 48-51, tries in 52-55, success in 56.
    // 0152000000000000h reads "priority 2, tries left 5, successful".
    if (chromeos && (bits & 0x01FF000000000000ull) != 0) {
        snprintf(item, sizeof item, "priority %u, tries left %u%s",
                 static_cast<unsigned>((bits >> 48) & 0xF),
                 static_cast<unsigned>((bits >> 52) & 0xF), (bits >> 56) & 1 ? ", successful" : "");
        append_item(&text, item);
        // Cleared in the local copy so that the loop below does not list them again as unnamed
        // type bits.
        bits &= ~0x01FF000000000000ull;
    }
    for (int bit = 3; bit < 64; bit++) {
        if (!(bits & (1ull << bit)))
            continue;
        const char* name = nullptr;
        if (microsoft) {
            if (bit == 60)
                name = "read-only";
            else if (bit == 61)
                name = "shadow copy";
            else if (bit == 62)
                name = "hidden";
            else if (bit == 63)
                name = "no drive letter";
        } else if (discoverable) {
            if (bit == 59)
                name = "grow file system";
            else if (bit == 60)
                name = "read-only";
            else if (bit == 63)
                name = "no auto-mount";
        } else if (no_auto_only && bit == 63) {
            name = "no auto-mount";
        }
        if (name == nullptr) {
            // Bits 3-47 are reserved; 48-63 belong to the type, which names none of these.
            snprintf(item, sizeof item, "%s bit %d", bit < 48 ? "reserved" : "type", bit);
            // name now points into item, which the next unnamed bit overwrites; append_item copies
            // the text before that.
            name = item;
        }
        append_item(&text, name);
    }
    return text;
}

std::string gpt_type_name_of(const gpt_guid_s* type_guid) {
    char text[37];
    format_gpt_guid(type_guid, text);
    char name[128];
    // The lookup goes by the GUID's text, not its bytes. An empty result tells the caller that no
    // name was found.
    if (!gpt_type_name(text, name, sizeof name))
        return "";
    return name;
}
