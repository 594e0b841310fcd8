// The write-back session and its two kinds of units: the MBR chain's sectors (restore.cpp)
// and the GPT's copies (restore_gpt.cpp), written in one session (write_back.cpp) under one
// lock and one undo file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"

// What the write-back works from, and where it stands.
struct write_back_s {
    const geometry_s* geometry;
    int16_t drive;
    const saved_sector_s* sectors;        // the file's chain
    const saved_sector_s* drive_sectors;  // the walk's list, the partners of the loaded sectors
    uint32_t start_of_first_extended;     // the walk's, for the entries of the undo file
    boolean_t partition_warned;           // the run said, before its first question, that the drive
                                          // is a partition of a disk
    bool is_partition;                    // the drive is partition_number of partition_disk
    std::string partition_disk;
    int partition_number;
    boolean_t began;        // the first write was confirmed, and the drive readied
    boolean_t may_write;    // the undo file is written, or none is needed
    const file_gpt_s* gpt;  // the file's GPT sectors; null: none
    const std::vector<uint32_t>* table_lbas;  // every table the walk read; null: none
    const char* load_name;       // the load file's name, which the undo file's begins with
    gpt_bios_drive_s gpt_drive;  // the drive as its GPT sectors are read
};

// The session's start: the drive and geometry it writes with, the reader of its GPT sectors,
// and whether it is a partition of a disk. The caller fills the rest.
void start_write_back(const geometry_s& geometry, int16_t drive, write_back_s* wb);

// One unit of the write-back after its question: whether the drive still holds what was shown
// (false after saying what changed), and its write (true when all of it was written; a failure
// is told, and fails the run).
struct write_unit_s {
    bool (*still_as_shown)(const write_back_s& wb, const void* unit);
    bool (*write)(const write_back_s& wb, const void* unit);
    const void* unit;
};

// The steps of every unit from its question on, in one order: the question (no: nothing is
// written); at the first yes of the session the drive readied for writes and the undo file
// written; the unit read again; its write. written: the unit was written whole. False when
// the write-back must end (no undo file could be written).
bool confirm_and_write(write_back_s* wb, const char* question, const write_unit_s& unit,
                       bool* written);

// Whether a question may be asked for the sector at logical_sect: not for sector 0 of a
// partition device that was not named as one before the questions; where it was, that sector
// is named again. False after saying why it is not written.
bool may_write_partition_start(const write_back_s& wb, uint32_t logical_sect);

// The session's end: the kernel told of the new table, when anything was begun.
void end_write_back(write_back_s* wb);

// The chain's part of the undo file: at each place of the write-back the sector that its write
// would overwrite, read from the drive now. False after a message when one cannot be read.
bool read_undo_sectors(const write_back_s& wb, saved_sector_s** undo);

// The line of 66 dashes that frames each sector shown.
extern const char* const WRITE_BACK_DASHES;

// The file's GPT sectors, written one copy at a time after one question each (wb->gpt). False
// when the write-back must end.
bool restore_gpt_copies(write_back_s* wb);

// Reads the drive's sector at each of the file's GPT places into old (with the file's roles);
// 0, or the status of the first read that failed (its place in failed_at).
int16_t read_gpt_places(const gpt_drive_s* drive, const file_gpt_s& file_gpt, gpt_sectors_t* old,
                        size_t* failed_at);
