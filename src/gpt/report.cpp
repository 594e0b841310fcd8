// The report of the GPT: the two headers field by field in hexadecimal with their values
// decoded beside, the comparison, the copy chosen, the partitions, the findings and the
// closing verdict; and the verdict on the MBR under the GPT's rules.
#include "gpt.h"
#include "internal.h"

using gpt_internal::ull;

namespace {

// Prints the texts in list order, one per line, and nothing for an empty list. The severity is not
// printed separately, so a reader sees it only if the text itself tells it. The text goes in as an
// argument, not as the format, so a percent sign in it comes out unchanged.
void print_findings(FILE* out, const gpt_findings_t& findings) {
    for (const gpt_finding_s& f : findings) fprintf(out, "%s\n", f.text.c_str());
}

// "(computed 1234ABCDh: good)" or "(computed ...: MISMATCH)".
const char* crc_verdict(uint32_t stored, uint32_t computed) {
    return stored == computed ? "good" : "MISMATCH";
}

// The size in megabytes, to the nearest, halves up.
unsigned long long megabytes(uint64_t sectors, uint32_t sector_bytes) {
    // Adding 2^19, half a megabyte of 2^20 bytes, before the shift does the rounding. With
    // 512-byte sectors, 3072 sectors are 1572864 bytes, exactly 1.5 MB, and give 2, while 1023
    // sectors give 0. The product is formed in 64 bits because the sector count is 64 bits wide.
    return ull((sectors * sector_bytes + (1u << 19)) >> 20);
}

// Expects a header that was read and carries the signature; print_copy tests both before calling.
// Stored values are printed as they are, even when wrong, since the judgement on them comes in the
// findings printed afterwards.
void print_header(FILE* out, const gpt_drive_s* drive, const gpt_copy_s* copy) {
    const gpt_header_s* h = &copy->header;
    fprintf(out, "  Signature      ");
    for (int i = 0; i < 8; i++) fprintf(out, "%02X ", h->signature[i]);
    fprintf(out, " (\"");
    for (int i = 0; i < 8; i++) {
        uint8_t c = h->signature[i];
        // Bytes outside printable ASCII become dots, so that control characters never reach the
        // output.
        fputc(c >= 0x20 && c < 0x7F ? c : '.', out);
    }
    fprintf(out, "\")\n");
    // The high 16 bits are the major number and the low 16 the minor: 00010000h prints as 1.0.
    fprintf(out, "  Revision       %08Xh  (%u.%u)\n", static_cast<unsigned>(h->revision),
            static_cast<unsigned>(h->revision >> 16), static_cast<unsigned>(h->revision & 0xFFFF));
    fprintf(out, "  Header size    %08Xh  (%u bytes)\n", static_cast<unsigned>(h->header_size),
            static_cast<unsigned>(h->header_size));
    // The computed CRC means something only when this flag is set; without the test a leftover
    // value would be reported as a mismatch.
    if (h->header_crc_computed)
        fprintf(out, "  Header CRC32   %08Xh  (computed %08Xh: %s)\n",
                static_cast<unsigned>(h->header_crc32),
                static_cast<unsigned>(h->computed_header_crc32),
                crc_verdict(h->header_crc32, h->computed_header_crc32));
    else
        fprintf(out, "  Header CRC32   %08Xh  (not computed: the header size is wrong)\n",
                static_cast<unsigned>(h->header_crc32));
    fprintf(out, "  Reserved       %08Xh\n", static_cast<unsigned>(h->reserved));
    fprintf(out, "  My LBA         %016llXh  (%llu)\n", ull(h->my_lba), ull(h->my_lba));
    fprintf(out, "  Alternate LBA  %016llXh  (%llu)\n", ull(h->alternate_lba),
            ull(h->alternate_lba));
    fprintf(out, "  First usable   %016llXh  (%llu)\n", ull(h->first_usable_lba),
            ull(h->first_usable_lba));
    fprintf(out, "  Last usable    %016llXh  (%llu)\n", ull(h->last_usable_lba),
            ull(h->last_usable_lba));
    // A GUID in text takes 36 characters, and the terminating null makes 37.
    char guid[37];
    format_gpt_guid(&h->disk_guid, guid);
    fprintf(out, "  Disk GUID      %s\n", guid);
    // The range is inclusive, hence the minus one: 32 sectors from LBA 2 print as 2-33. An empty
    // array needs its own branch, or the end would come out one before the start.
    uint64_t sectors = gpt_array_sectors(h, drive->sector_bytes);
    if (sectors > 0)
        fprintf(out, "  Entry array    %016llXh  (LBAs %llu-%llu)\n", ull(h->entry_array_lba),
                ull(h->entry_array_lba), ull(h->entry_array_lba + sectors - 1));
    else
        fprintf(out, "  Entry array    %016llXh  (%llu, empty)\n", ull(h->entry_array_lba),
                ull(h->entry_array_lba));
    fprintf(out, "  Entry count    %08Xh  (%u)\n", static_cast<unsigned>(h->entry_count),
            static_cast<unsigned>(h->entry_count));
    fprintf(out, "  Entry size     %08Xh  (%u bytes)\n", static_cast<unsigned>(h->entry_size),
            static_cast<unsigned>(h->entry_size));
    // Both tests are needed: the array may never have been tried, or its reading may have failed.
    // In either case there is no computed CRC to compare with.
    if (copy->array_tried && copy->array_status == 0)
        fprintf(out, "  Array CRC32    %08Xh  (computed %08Xh: %s)\n",
                static_cast<unsigned>(h->entry_array_crc32),
                static_cast<unsigned>(copy->computed_array_crc32),
                crc_verdict(h->entry_array_crc32, copy->computed_array_crc32));
    else
        fprintf(out, "  Array CRC32    %08Xh  (not computed: the array was not read)\n",
                static_cast<unsigned>(h->entry_array_crc32));
}

// The title and the findings are printed even when the header could not be read or has no
// signature; only the field listing is left out then.
void print_copy(FILE* out, const gpt_drive_s* drive, const gpt_copy_s* copy, const char* title) {
    fprintf(out, "%s:\n", title);
    if (copy->header_status == 0 && copy->header.has_signature)
        print_header(out, drive, copy);
    print_findings(out, copy->findings);
}

void print_entry(FILE* out, const gpt_drive_s* drive, const gpt_entry_s* e) {
    char guid[37];
    format_gpt_guid(&e->type_guid, guid);
    std::string type_name = gpt_type_name_of(&e->type_guid);
    fprintf(out, "#%u  type=%s", static_cast<unsigned>(e->number), guid);
    if (!type_name.empty())
        fprintf(out, "='%s'", type_name.c_str());
    // The buffer is used again here, which works because the type GUID has already been printed
    // from it.
    format_gpt_guid(&e->unique_guid, guid);
    fprintf(out, "\n  unique=%s\n", guid);
    fprintf(out, "  begin: LBA=%llu=%016llXh\n", ull(e->first_lba), ull(e->first_lba));
    fprintf(out, "    end: LBA=%llu=%016llXh", ull(e->last_lba), ull(e->last_lba));
    // Both LBAs belong to the partition, so 2048 to 4095 is 2048 sectors, or 1 MB at 512 bytes
    // each. The test comes first because the unsigned subtraction would wrap to a huge size if the
    // end lay before the start. Each branch also ends the line left open above.
    if (e->last_lba >= e->first_lba) {
        uint64_t size = e->last_lba - e->first_lba + 1;
        fprintf(out, "  size=%llu (%llu MB)\n", ull(size), megabytes(size, drive->sector_bytes));
    } else {
        fprintf(out, "  (ends before it begins)\n");
    }
    fprintf(out, "  attributes=%016llXh (%s)\n", ull(e->attributes),
            gpt_attributes_text(e).c_str());
    fprintf(out, "  name=\"%s\"\n", gpt_name_utf8(e).c_str());
}

}  // namespace

void print_gpt_report(FILE* out, const gpt_drive_s* drive, const gpt_disk_s* disk) {
    if (!disk->present)
        return;
    fprintf(out, "GUID Partition Table (GPT), %u-byte sectors, %llu sectors on drive:\n",
            static_cast<unsigned>(drive->sector_bytes), ull(drive->sector_count));
    print_copy(out, drive, &disk->primary, "Primary GPT header, LBA 1");
    if (disk->backup.tried) {
        // The longest title, with a 20-digit LBA, takes 76 characters and the null, so it fits.
        char title[96];
        // The title tells how the backup was located. If both flags are set, the drive's last
        // sector wins.
        snprintf(title, sizeof title, "Backup GPT header, LBA %llu (%s)", ull(disk->backup.lba),
                 disk->backup_at_last_sector      ? "the drive's last sector"
                 : disk->backup_at_protective_end ? "where the MBR's EEh entry ends"
                                                  : "the primary's alternate LBA");
        print_copy(out, drive, &disk->backup, title);
    }
    // An empty comparison means agreement only if both headers are usable; otherwise the praise
    // below would be printed for copies that were never a usable pair.
    if (gpt_header_usable(&disk->primary) && gpt_header_usable(&disk->backup)) {
        if (disk->comparison.empty())
            fprintf(out,
                    "Good: the backup header mirrors the primary field by field, and the two "
                    "entry arrays are identical.\n");
        else
            print_findings(out, disk->comparison);
    }
    // The reason is printed even when neither copy was chosen, and then no partitions follow.
    fprintf(out, "%s\n", disk->reason.c_str());
    if (disk->source != gpt_source_none_c) {
        const gpt_copy_s* from =
            disk->source == gpt_source_primary_c ? &disk->primary : &disk->backup;
        // The total comes from the header of the chosen copy, because the two headers may disagree
        // on it.
        fprintf(out, "GPT partitions: %u of %u entries in use\n",
                static_cast<unsigned>(disk->entries.size()),
                static_cast<unsigned>(from->header.entry_count));
        for (const gpt_entry_s& e : disk->entries) print_entry(out, drive, &e);
        print_findings(out, disk->entry_findings);
    }
    int errors, warnings, notes;
    count_gpt_findings(disk, &errors, &warnings, &notes);
    // Notes are counted but do not spoil the good verdict.
    if (errors == 0 && warnings == 0) {
        fprintf(out, "Good: the GUID partition table passes every check.\n");
        return;
    }
    fprintf(out, "The GUID partition table has %d error%s and %d warning%s.\n", errors,
            errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

// Adds the findings on the MBR to those of the GPT for one verdict on the disk. The judgement may
// be null; the MBR counts then stay zero and the totals are the GPT's alone.
void print_gpt_disk_verdict(FILE* out, const gpt_disk_s* disk,
                            const gpt_mbr_judgement_s* judgement) {
    if (!disk->present)
        return;
    int errors, warnings, notes;
    count_gpt_findings(disk, &errors, &warnings, &notes);
    int mbr_errors = 0, mbr_warnings = 0;
    if (judgement != nullptr) {
        for (const gpt_finding_s& f : judgement->findings) {
            mbr_errors += f.severity == gpt_error_c ? 1 : 0;
            mbr_warnings += f.severity == gpt_warning_c ? 1 : 0;
        }
    }
    // With 1 error and 2 warnings in the GPT and 0 and 1 in the MBR, the line reads 1 error and 3
    // warnings, followed by the two shares.
    int all_errors = errors + mbr_errors, all_warnings = warnings + mbr_warnings;
    if (all_errors == 0 && all_warnings == 0) {
        fprintf(out, "Good: the disk's partition tables pass every check.\n");
        return;
    }
    if (judgement != nullptr)
        fprintf(out,
                "The disk's partition tables have %d error%s and %d warning%s (the MBR by the "
                "GPT's rules: %d and %d; the GPT: %d and %d).\n",
                all_errors, all_errors == 1 ? "" : "s", all_warnings, all_warnings == 1 ? "" : "s",
                mbr_errors, mbr_warnings, errors, warnings);
    else
        fprintf(out,
                "The disk's partition tables have %d error%s and %d warning%s in the GPT (with no "
                "valid GPT, the MBR is judged above as on any disk).\n",
                all_errors, all_errors == 1 ? "" : "s", all_warnings, all_warnings == 1 ? "" : "s");
    // Warnings alone do not bring up this banner; one error in either table does.
    if (all_errors > 0)
        fprintf(out, ">>>> GUID partition table appears to be damaged! <<<<\n");
}

// Unlike in the disk verdict, the judgement must not be null here, as it is read at once.
void print_gpt_mbr_judgement(FILE* out, const gpt_mbr_judgement_s* judgement) {
    switch (judgement->kind) {
        case gpt_mbr_protective_c:
            fprintf(out,
                    "The MBR is a protective MBR (one EEh entry, which keeps MBR tools off the "
                    "GPT): its C/H/S values, its extent and its active entry are not checked.\n");
            break;
        case gpt_mbr_hybrid_c:
            fprintf(out,
                    "The MBR is a hybrid MBR (an EEh entry beside entries of other types): each "
                    "of those must match a GPT partition.\n");
            break;
        // Without an EEh entry there is no introductory sentence, but any findings are still
        // printed below.
        case gpt_mbr_no_EE_c:
            break;
    }
    print_findings(out, judgement->findings);
}
