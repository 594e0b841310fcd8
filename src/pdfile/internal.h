// What the write-back's two halves share: the MBR chain's sectors (restore.cpp) and the GPT's
// copies (restore_gpt.cpp) are written under one lock and one undo file.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"

// What the write-back works from, and where it stands.
struct write_back_s {
    const saved_sector_s* drive_sectors;  // the walk's list, the partners of the loaded sectors
    uint32_t start_of_first_extended;     // the walk's, for the entries of the undo file
    boolean_t partition_warned;           // the run said, before its first question, that the drive
                                          // is a partition of a disk
    boolean_t began;                      // the first write was confirmed, and the drive readied
    boolean_t may_write;                  // the undo file is written, or none is needed
    const file_gpt_s* gpt;                // the file's GPT sectors the undo file covers; null: none
    const std::vector<uint32_t>* table_lbas;  // every table the walk read; null: none
    const char* load_name;  // the load file's name, which the undo file's begins with
};

// At the first confirmed write: the drive opened for writing and locked, and the undo file
// written (a drive whose writes fail, or vanish with the process, needs none). sectors is the
// file's MBR chain.
void begin_write_back(const geometry_s& geometry, int16_t drive, const saved_sector_s* sectors,
                      write_back_s* wb);

// The line of 66 dashes that frames each sector shown.
extern const char* const WRITE_BACK_DASHES;

// The drive's sector size as the reads and writes by LBA use it.
uint32_t write_back_sector_bytes(const geometry_s& geometry);

// The file's GPT sectors, written one copy at a time after one question each (wb->gpt). False
// when the write-back must end.
bool restore_gpt_copies(const geometry_s& geometry, int16_t drive, const saved_sector_s* sectors,
                        write_back_s* wb);

// Reads the drive's sector at each of the file's GPT places into old (with the file's roles);
// 0, or the status of the first read that failed (its place in failed_at).
int16_t read_gpt_places(const geometry_s& geometry, int16_t drive, const file_gpt_s& file_gpt,
                        gpt_sectors_t* old, size_t* failed_at);
