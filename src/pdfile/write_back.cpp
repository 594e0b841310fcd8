// The write-back session (-W): every host step of a write-back, in one order. The drive is
// locked before its tables are read for the comparison; once the load file is found different,
// the drive's partitions in use and a partition device are named, and the last question is
// asked; then each unit (a GPT copy, a sector of the chain) is shown and asked on its own. At
// the first unit confirmed the drive is readied for writes and the undo file written; just
// before each unit's write it is read again and must be what was shown; after the last unit
// the kernel is told of the new table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pc/pc.h"
#include "pdfile/internal.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

void lock_drive_for_write_back(int16_t drive) {
    std::string why;
    if (pc_lock_for_writes(static_cast<uint8_t>(drive), &why))
        return;
    fflush(stdout);
    if (!why.empty())
        fprintf(stderr, "tabulynx: drive %02X: %s\n", hex16(drive), escaped_text(why).c_str());
    printf("Nothing is written to drive %02X.\n", hex16(drive));
    fatal_exit(1);
}

// Before the write-back of a block device: which of its partitions the host is using.
static void warn_of_partitions_in_use(int16_t drive) {
    std::vector<std::string> uses = pc_partitions_in_use(static_cast<uint8_t>(drive));
    if (uses.empty())
        return;
    fflush(stdout);
    for (const std::string& use : uses)
        fprintf(stderr, "Warning: drive %02X is in use: %s\n", hex16(drive),
                escaped_text(use).c_str());
}

// Whether the drive is a partition of a disk (that disk and the partition's number then).
static bool partition_device_of(int16_t drive, std::string* disk, int* number) {
    return pc_drive_partition_of(static_cast<uint8_t>(drive), disk, number);
}

// Before the first question of a write-back to a partition of a disk: what the drive is, so
// that its sector 0 is not taken for a disk's Master Boot Record. True when it said so.
static boolean_t warn_of_partition_device(int16_t drive) {
    std::string disk;
    int number = 0;
    if (!partition_device_of(drive, &disk, &number))
        return false_c;
    report_and_copy(
        "Warning: drive %02X is partition %d of %s, not a whole disk: its sector 0 is the "
        "partition's boot sector, not a Master Boot Record.\n",
        hex16(drive), number, escaped_text(disk).c_str());
    return true_c;
}

void write_back_loaded_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors, const char* load_name,
                            const file_gpt_s* gpt, const std::vector<uint32_t>* table_lbas) {
    warn_of_partitions_in_use(drive);
    boolean_t partition_warned = warn_of_partition_device(drive);
    if (ask("Write loaded data to hard drive (2nd-to-last chance to chicken out)?"))
        restore_partition_data(geometry, start_of_first_extended, drive, drive_sectors, sectors,
                               partition_warned, load_name, gpt, table_lbas);
}

void start_write_back(const geometry_s& geometry, int16_t drive, write_back_s* wb) {
    wb->geometry = &geometry;
    wb->drive = drive;
    open_gpt_bios_drive(geometry, drive, &wb->gpt_drive);
    wb->is_partition = partition_device_of(drive, &wb->partition_disk, &wb->partition_number);
}

// ---- The undo file ------------------------------------------------------------------------

// The undo file's name: the load file's, the drive's number and the local time.
static std::string undo_file_name(const char* load_name, int16_t drive) {
    char stamp[64];
    time_t now = time(nullptr);
    const struct tm* local = localtime(&now);
    if (local == nullptr || strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local) == 0)
        snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
    char tail[96];
    snprintf(tail, sizeof tail, ".undo-%02X-%s.txt", hex16(drive), stamp);
    return std::string(load_name != nullptr ? load_name : "tabulynx") + tail;
}

// The GPT's part of the undo file: the drive's sector now at each of the file's GPT places,
// with the same roles, so that the undo file puts back both copies as a file of its own.
// False after a message when one cannot be read.
static bool read_undo_gpt(const write_back_s& wb, gpt_sectors_t* undo_gpt) {
    if (wb.gpt == nullptr)
        return true;
    size_t failed_at = 0;
    int16_t rc = read_gpt_places(&wb.gpt_drive.view, *wb.gpt, undo_gpt, &failed_at);
    if (rc == 0)
        return true;
    report_and_copy("ERROR: could not read sector=%llu (%s) for the undo file, rc=%d\n",
                    static_cast<unsigned long long>(wb.gpt->sectors[failed_at].lba),
                    gpt_role_name(wb.gpt->sectors[failed_at].role), rc);
    return false;
}

// Writes the undo file, durable and closed, before anything is written to the drive, and
// names it. False after saying why it could not be written.
static bool write_undo_file(const write_back_s& wb) {
    int16_t drive = wb.drive;
    std::string name = undo_file_name(wb.load_name, drive);
    saved_sector_s* undo = nullptr;
    gpt_sectors_t undo_gpt;
    if (!read_undo_sectors(wb, &undo) || !read_undo_gpt(wb, &undo_gpt)) {
        free_sectors(&undo);
        report_and_copy(
            "Nothing is written to drive %02X: without an undo file it could not be undone.\n",
            hex16(drive));
        return false;
    }
    // Written under a temporary name beside it and named only when whole and durable: an
    // interrupted write leaves no cut undo file. Never over an existing file: a name taken
    // (a second write-back in the same second) gets a number.
    pc_new_file_t file;
    std::string placed;
    int err = pc_create_new_file(name, &file);
    if (err == 0) {
        err = write_partition_file(file.f, *wb.geometry, wb.start_of_first_extended, drive, undo,
                                   false_c, &undo_gpt);
        if (err == 0)
            err = pc_place_new_file(&file, name, &placed);
        else
            pc_discard_new_file(&file);
    }
    free_sectors(&undo);
    if (err != 0) {
        report_and_copy("ERROR: could not write the undo file '%s'%s%s\n",
                        escaped_text(name).c_str(), err > 0 ? ": " : "",
                        err > 0 ? strerror(err) : "");
        report_and_copy(
            "Nothing is written to drive %02X: without an undo file it could not be undone.\n",
            hex16(drive));
        return false;
    }
    name = placed;
    printf(
        "Undo file '%s' holds the sectors as they are now (tabulynx %02X -W%s puts them back).\n",
        escaped_text(name).c_str(), hex16(drive), escaped_text(name).c_str());
    return true;
}

// ---- Each unit, and the end ---------------------------------------------------------------

// At the first confirmed write: the drive opened for writing and locked, and the undo file
// written (a drive whose writes fail, or vanish with the process, needs none).
static void begin_write_back(write_back_s* wb) {
    wb->began = true_c;
    bool keeps_writes = false;
    uint8_t status = pc_begin_writes(static_cast<uint8_t>(wb->drive), &keeps_writes);
    wb->may_write = to_boolean(status != DISK_RET_SUCCESS || !keeps_writes || write_undo_file(*wb));
}

bool may_write_partition_start(const write_back_s& wb, uint32_t logical_sect) {
    if (logical_sect != 0 || !wb.is_partition)
        return true;
    int16_t drive = wb.drive;
    if (!wb.partition_warned) {
        report_and_copy(
            "Error: drive %02X is partition %d of %s, not a whole disk, and was not named as "
            "one before the questions; its sector 0 is NOT written.\n",
            hex16(drive), wb.partition_number, escaped_text(wb.partition_disk).c_str());
        press_enter_pause();
        return false;
    }
    report_and_copy(
        "Warning: sector 0 of drive %02X is the first sector of partition %d of %s (its boot "
        "sector), not the disk's Master Boot Record.\n",
        hex16(drive), wb.partition_number, escaped_text(wb.partition_disk).c_str());
    return true;
}

bool confirm_and_write(write_back_s* wb, const char* question, const write_unit_s& unit,
                       bool* written) {
    *written = false;
    if (!ask(question))
        return true;
    if (!wb->began)
        begin_write_back(wb);
    if (!wb->may_write) {
        run_failed = true_c;
        return false;
    }
    if (!unit.still_as_shown(*wb, unit.unit)) {
        run_failed = true_c;
        return true;
    }
    *written = unit.write(*wb, unit.unit);
    return true;
}

// The line on what the kernel made of the new table.
static void report_kernel(const kernel_sync_t& sync) {
    if (!sync.attempted)
        return;
    if (!sync.kept.empty()) {
        std::string kept;
        for (size_t i = 0; i < sync.kept.size(); i++) kept += (i > 0 ? ", " : "") + sync.kept[i];
        printf(
            "The kernel keeps %s as %s, in use, until partprobe or a reboot; the rest of %s "
            "follows the new table.\n",
            escaped_text(kept).c_str(), sync.kept.size() > 1 ? "they were" : "it was",
            escaped_text(sync.device).c_str());
    }
    if (!sync.error.empty())
        printf(
            "Warning: the kernel may still use the old partitions of %s (%s); partprobe or a "
            "reboot makes it read the new table.\n",
            escaped_text(sync.device).c_str(), escaped_text(sync.error).c_str());
    else if (sync.kept.empty())
        printf("The kernel now uses the new partition table of %s.\n",
               escaped_text(sync.device).c_str());
}

void end_write_back(write_back_s* wb) {
    if (!wb->began)
        return;
    kernel_sync_t sync;
    pc_end_writes(static_cast<uint8_t>(wb->drive), &sync);
    report_kernel(sync);
}
