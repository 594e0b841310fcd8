// Program driver: the program's entry, its command line, and the fixed order in which a drive
// is examined, from its geometry to the write-back. Nothing is built on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "search/search.h"

// The program: title, arguments, files, then the examination. Returns the exit status.
int tabulynx_main(int argc, char** argv);

// The GUID partition table's part of an examination: the drive as the GPT's reads reach it
// (its size and sector size the geometry's), the copy of the MBR the walk read (later tables
// reuse the walk's buffer), what examine_gpt_behind_mbr found behind it, and the MBR judged
// once by the GPT's rules where the GPT is valid or stale.
struct gpt_examination_s {
    gpt_bios_drive_s drive;
    uint8_t mbr[512];
    gpt_disk_s disk;
    boolean_t examined = false_c;  // the MBR was read and the GPT looked for behind it
    boolean_t judged = false_c;    // the MBR was judged by the GPT's rules, into judgement
    gpt_mbr_judgement_s judgement = gpt_mbr_judgement_s();
};

// What the examination of one drive builds and keeps: the drive's geometry, which it hands to
// every room that converts, checks or changes it (the drive's size and sector size are read
// off it), the walk over its tables with the captured and loaded sectors, the GPT behind the
// MBR, and the one sector buffer that every table of the walk is read into.
// One table of the chain as the walk showed it, for the summary: its number (1: the MBR), where
// it lies and where the extended partition begins (the walk's cursor), its entries, and what
// the walk made of it.
struct chain_table_s {
    int16_t number;
    table_cursor_s cursor;
    parttable_s table;
    boolean_t damaged;         // the walk's damage banner was printed for it
    boolean_t by_gpt_rules;    // an MBR judged by the rules of the GPT behind it
    boolean_t aligned;         // laid out on 1 MiB boundaries
    uint16_t written_heads;    // its C/H/S fit another translation of so many heads (0: no)
    uint16_t written_sectors;  // ... and sectors per track
};

struct examination_s {
    geometry_s geometry;
    walk_s walk;
    gpt_examination_s gpt;
    uint8_t sector_buffer[512];
    std::vector<uint32_t> table_lbas;  // every table the walk read, saved or not (for -W's GPT)
    std::vector<chain_table_s> chain;  // every table the walk showed, in walk order
    boolean_t mbr_unread = false_c;    // the MBR could not be read
    std::string chain_end;         // why the walk stopped before the chain's end; empty: it did not
    std::string active_finding;    // the active-partition check's line; empty: none
    boolean_t searched = false_c;  // --search ran after the examination, into search
    search_request_s search_request;  // what the search was asked
    search_result_s search;
};

// What the command line asks of the examination, built once before it (session_options):
// the save file (-S, -F), the load file (-T, -W), and the two options that change what is
// done with them. A file that is null is not given.
struct examine_options_s {
    pdfile_s save;
    pdfile_s load;
    boolean_t fix = false_c;      // -F: the save file re-encoded for the geometry in use
    boolean_t write = false_c;    // -W: the load file written back
    boolean_t summary = false_c;  // --summary: the summary on standard output, not the report
};

// The summary of an examination (--summary): the partitions in disk order with their sizes, the
// free space between and after them, each finding in one line, and the closing verdict.
void print_summary(FILE* out, const examination_s& exam);

// The options as the command line set them in the session.
examine_options_s session_options();

// Examines one drive from its geometry to the write-back under options, in exam, which it
// fills anew (a list left in it by an earlier examination is freed first).
// With search (--search), the search for lost partitions follows the examination, and a
// save file receives its proposal instead of the drive's tables.
void examine_drive(int16_t drive, const examine_options_s& options, examination_s* exam,
                   const search_request_s* search = nullptr);

// Frees the sector lists the examination left in exam.
void end_examination(examination_s* exam);

// --json: the files of the run, for the document's save and compare members (null: not given).
struct json_files_s {
    const char* save_name = nullptr;  // -S or -F
    std::string save_escaped;         // the name as the report prints it
    bool fixed = false;               // -F
    const char* load_name = nullptr;  // -T
};

// Prints the examination of drive as one JSON document (doc/tabulynx-report.schema.json) to
// out: the drive and its geometry, the chain's tables, the GPT, every finding with its code,
// the closing verdict, what was saved or compared, the exit code the run returns, and the
// partition table in the form sfdisk --json writes. report is the text report the examination
// printed meanwhile (captured), from which the chain's findings and the verdict's line come.
void print_json_report(FILE* out, int16_t drive, const examination_s& exam,
                       const std::string& report, const json_files_s& files, int exit_code);

// The document of a run that ended before its examination did: its error lines and exit code.
void print_json_failure(FILE* out, const std::string& report, int exit_code);
