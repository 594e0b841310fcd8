// The recognisers' entry points and what they share: the reads through the caller's reader
// (the first bytes of a spot fetched once), the bounds, the texts and the checksums.
#include "fsprobe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace fsprobe {

// Probing starts in fs_probe_at, which checks the reader and the LBA, fetches the first bytes of
// the spot once into a shared source, and passes that source to each recogniser in turn while they
// append to one list. The recognisers read through read_bytes, which answers from those bytes
// where it can and otherwise asks the caller's reader for whole sectors. fs_sector_hints is the
// companion for scanning: it turns one sector's content into LBAs that are worth giving to
// fs_probe_at. The helpers in between assume a nonzero sector size, which both entry points check
// first.
const char* const basic_data_guid = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* const linux_data_guid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const char* const linux_swap_guid = "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F";
const char* const linux_lvm_guid = "E6D6D379-F507-44C2-A23C-238F2A3DF928";
const char* const linux_luks_guid = "CA7D7CCB-63ED-4C53-861C-1742536059CC";
const char* const linux_raid_guid = "A19D880F-05FC-4D3B-A006-743F0F84911E";
const char* const hfsplus_guid = "48465300-0000-11AA-AA11-00306543ECAC";

bool lba_bytes(const fs_reader_s& reader, uint64_t lba, uint64_t& pos) {
    // The limit is compared by division, so the multiplication below cannot overflow. The zero
    // test must come first, as it protects that division. On failure pos is left untouched.
    if (reader.sector_bytes == 0 || lba > max_spot_bytes / reader.sector_bytes)
        return false;
    pos = lba * reader.sector_bytes;
    return true;
}

bool on_drive(const fs_reader_s& reader, uint64_t start_lba, uint64_t sectors) {
    // A sector count of 0 means the drive's size is not known, and then every range passes.
    if (reader.sector_count == 0)
        return true;
    // Written as a subtraction because start_lba + sectors could wrap with values read from disk.
    // The first test keeps the difference positive. On a drive of 1000 sectors, 10 sectors from
    // 990 fit and 11 do not.
    return start_lba < reader.sector_count && sectors <= reader.sector_count - start_lba;
}

uint64_t bytes_to_sectors(const fs_reader_s& reader, uint64_t bytes) {
    // Rounds up without adding to bytes first, which could overflow near the 64-bit limit: 1025
    // bytes are 3 sectors of 512.
    uint64_t whole = bytes / reader.sector_bytes;
    return bytes % reader.sector_bytes ? whole + 1 : whole;
}

std::optional<uint64_t> offset_before(const fs_reader_s& reader, uint64_t pos, uint64_t back) {
    // The order matters: the remainder is taken only once the subtraction is known not to wrap.
    if (back > pos || (pos - back) % reader.sector_bytes != 0)
        return std::nullopt;
    return pos - back;
}

bool read_bytes(source_s& src, uint64_t pos, uint32_t length, std::vector<uint8_t>& out) {
    const fs_reader_s& r = src.reader;
    // Refusing zero length keeps pos + length - 1 valid below, and the last test keeps it from
    // wrapping. When the function returns false, out has not been changed.
    if (length == 0 || length > max_read_bytes || pos > UINT64_MAX - length)
        return false;
    uint64_t first = pos / r.sector_bytes;
    // The range is widened to whole sectors: 512 bytes at position 1024 of a 4096-byte drive need
    // sector 0 alone, and the wanted part is cut out after the read.
    uint64_t last = (pos + length - 1) / r.sector_bytes;
    uint64_t count = last - first + 1;
    if (!on_drive(r, first, count))
        return false;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    // The request must lie wholly within the fetched bytes; one that runs past their end goes to
    // the reader in full. The offset is compared with the size before it is subtracted from it, so
    // the last difference cannot wrap.
    if (src.head_read && pos >= spot_pos && pos - spot_pos <= src.head.size() &&
        length <= src.head.size() - (pos - spot_pos)) {
        const uint8_t* from = src.head.data() + (pos - spot_pos);
        out.assign(from, from + length);
        return true;
    }
    std::vector<uint8_t> sectors(static_cast<size_t>(count) * r.sector_bytes);
    if (!r.read(r.ctx, first, static_cast<uint32_t>(count), sectors.data()))
        return false;
    const uint8_t* from = sectors.data() + (pos - first * r.sector_bytes);
    out.assign(from, from + length);
    return true;
}

std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    // Output beyond 511 characters is cut off, still terminated, so long evidence texts lose their
    // end rather than overrun the buffer.
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string text_field(const uint8_t* p, size_t size) {
    std::string text;
    // The field need not be terminated: the text ends at the first zero byte or at size. Trailing
    // spaces are then removed, which suits space-padded fields such as the ISO9660 label.
    for (size_t i = 0; i < size && p[i] != 0; i++)
        text += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string uuid_text(const uint8_t* p) {
    // Sixteen zero bytes count as no UUID. Otherwise the bytes are printed in stored order,
    // without the swapping that GPT's mixed-endian GUIDs would need.
    bool zero = true;
    for (int i = 0; i < 16; i++) zero = zero && p[i] == 0;
    if (zero)
        return "";
    std::string text;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += format("%02x", p[i]);
    }
    return text;
}

std::string utf16_text(const uint8_t* p, size_t units) {
    std::string text;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = get_le16(p + 2 * i);
        if (c == 0)
            break;
        // Each surrogate unit is replaced by itself, so a pair gives two question marks. This also
        // keeps invalid sequences out of the UTF-8 result.
        if (c >= 0xD800 && c < 0xE000)
            c = '?';  // a surrogate: no character of the BMP
        if (c < 0x20)
            text += '?';
        else if (c < 0x80)
            text += static_cast<char>(c);
        else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

uint32_t crc32c(uint32_t crc, const uint8_t* p, size_t size) {
    // Inverting on entry and on exit lets calls be chained: the result for one piece can be passed
    // as crc for the next.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= p[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t lvm_crc(uint32_t seed, const uint8_t* p, size_t size) {
    // The bit loop of crc32c with the ordinary CRC-32 polynomial, but without either inversion.
    // The seed goes in as it is, so the caller has to supply LVM2's own starting value.
    uint32_t crc = seed;
    for (size_t i = 0; i < size; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

fs_find_s make_find(fs_kind kind, const char* name, uint64_t start_lba, uint64_t sectors,
                    uint64_t found_lba) {
    fs_find_s find{};
    find.kind = kind;
    find.name = name;
    find.start_lba = start_lba;
    find.sectors = sectors;
    find.found_lba = found_lba;
    // The defaults describe a confirmed primary structure of exact size in a Linux data partition.
    // Recognisers change only what differs, as add_luks1 does with size_is_bound.
    find.from_backup = false;
    find.size_is_bound = false;
    find.unconfirmed = false;
    find.mbr_type = 0x83;
    find.gpt_type_guid = linux_data_guid;
    return find;
}

void hint_back(uint32_t sector_bytes, uint64_t lba, uint32_t offset_in_sector, uint64_t byte_back,
               std::vector<uint64_t>& out) {
    if (lba > max_spot_bytes / sector_bytes)
        return;
    uint64_t pos = lba * sector_bytes + offset_in_sector;
    // A structure that would begin before the drive, or off a sector boundary, gives no hint at
    // all. At LBA 2 of a 512-byte drive, stepping back 1024 bytes gives LBA 0; at LBA 1 nothing is
    // added.
    if (byte_back > pos || (pos - byte_back) % sector_bytes != 0)
        return;
    out.push_back((pos - byte_back) / sector_bytes);
}

}  // namespace fsprobe

using namespace fsprobe;

std::vector<fs_find_s> fs_probe_at(const fs_reader_s& reader, uint64_t lba) {
    std::vector<fs_find_s> finds;
    uint32_t sb = reader.sector_bytes;
    if (reader.read == nullptr || (sb != 512 && sb != 1024 && sb != 2048 && sb != 4096))
        return finds;
    uint64_t pos;
    if (!lba_bytes(reader, lba, pos) || !on_drive(reader, lba, 1))
        return finds;
    source_s src{reader, lba, {}, false};
    uint64_t head_sectors = (head_bytes + sb - 1) / sb;
    // Near the drive's end the fetch is shortened to what remains. on_drive has already shown that
    // at least one sector is left, so the subtraction cannot wrap.
    if (reader.sector_count != 0)
        head_sectors = std::min<uint64_t>(head_sectors, reader.sector_count - lba);
    src.head.resize(static_cast<size_t>(head_sectors) * sb);
    src.head_read =
        reader.read(reader.ctx, lba, static_cast<uint32_t>(head_sectors), src.head.data());
    // A failed fetch does not end the probe: with head_read false, read_bytes asks the reader for
    // each smaller range, and those may still succeed.
    if (!src.head_read)
        src.head.clear();
    // The recognisers all run, even after one has matched, so the list can hold several finds for
    // one spot, in this order.
    probe_fat(src, finds);
    probe_exfat(src, finds);
    probe_ntfs(src, finds);
    probe_ext(src, finds);
    probe_xfs(src, finds);
    probe_btrfs(src, finds);
    probe_swap(src, finds);
    probe_lvm(src, finds);
    probe_luks(src, finds);
    probe_md(src, finds);
    probe_iso9660(src, finds);
    probe_hfsplus(src, finds);
    return finds;
}

std::vector<uint64_t> fs_sector_hints(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba) {
    std::vector<uint64_t> hints;
    if (sector == nullptr || (sector_bytes != 512 && sector_bytes != 1024 && sector_bytes != 2048 &&
                              sector_bytes != 4096))
        return hints;
    hint_boot_sector(sector, sector_bytes, lba, hints);
    hint_linux(sector, sector_bytes, lba, hints);
    hint_containers(sector, sector_bytes, lba, hints);
    // Different recognisers may propose the same LBA, and unique drops only neighbouring
    // duplicates, so the list is sorted first. The result is in ascending order.
    std::sort(hints.begin(), hints.end());
    hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
    return hints;
}

uint32_t fs_probe_span_bytes() {
    return head_bytes;
}
