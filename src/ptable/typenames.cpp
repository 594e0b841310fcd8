// Names of the partition types (system indicators).
#include "ptable/ptable.h"

namespace {

// Turns the one-byte type code of a partition entry into a short name for display. partitiontype
// searches a constant table of code and name pairs from the top and returns the name at the first
// match, or a fixed placeholder when the code is not listed. Nothing here changes at run time, so
// calls need no setup and do not affect each other.
struct type_name_s {
    uint8_t sys_ind;
    const char* name;
};

// Each code appears once, so the order of the rows does not affect the result. Names do repeat, as
// with 02h and 03h, so a name cannot be turned back into its code.
const type_name_s type_names[] = {
    {0x00, "none"},
    {0x01, "FAT12"},
    {0x02, "Xenix"},
    {0x03, "Xenix"},
    {0x04, "FAT16 <32MB"},
    {0x05, "Extd"},
    {0x06, "FAT16"},
    {0x07, "HPFS/NTFS/QNX/etc."},
    {0x08, "OS/2 1.x HPFS, DELL, AIX"},
    {0x09, "AIX or Coherent"},
    {0x0A, "OS/2 Boot Mgr"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32-LBA"},
    {0x0D, "Type7-LBA?"},
    {0x0E, "FAT16-LBA"},
    {0x0F, "Extd-LBA"},
    {0x11, "Hidden FAT12"},
    {0x14, "Hidden FAT16 <32MB"},
    {0x15, "Hidden Extd"},
    {0x16, "Hidden FAT16"},
    {0x17, "Hidden HPFS/NTFS/etc."},
    {0x1F, "Hidden Extd-LBA"},
    {0x50, "OnTrack DM (RO)"},
    {0x51, "Novell, or OnTrack (RO/WO)"},
    {0x52, "CP/M or Microport"},
    {0x53, "OnTrack DM (WO)"},
    {0x54, "OnTrack DM (DDO)"},
    {0x55, "EZ Drive"},
    {0x56, "GoldenBow VFeature"},
    {0x61, "SpeedStore"},
    {0x63, "Mach, GNU HURD, or Unix Sys V/386"},
    {0x64, "Novell or SpeedStor"},
    {0x65, "Novell 286 Netware"},
    {0x66, "Novell 386 Netware"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell"},
    {0x75, "PC/IX"},
    {0x80, "Minix"},
    {0x81, "Linux or Minix"},
    {0x82, "Linux swap, Prime, or Solaris"},
    {0x83, "Linux ext2fs"},
    {0x85, "Extd-Linux"},
    {0x86, "NTFS volume set"},
    {0x87, "HPFS FT mirrored"},
    {0x92, "Linux swap"},
    {0x93, "Linux or Ameba"},
    {0x94, "Ameba bad blk tbl"},
    {0x99, "Mylex EISA SCSI"},
    {0xA0, "SaveToDisk"},
    {0xA5, "FreeBSD"},
    {0xA9, "NetBSD"},
    {0xB7, "BSDI"},
    {0xB8, "BSDI"},
    {0xBE, "Solaris boot"},
    {0xC1, "DR-DOS FAT12"},
    {0xC4, "DR-DOS FAT16"},
    {0xC6, "DR-DOS Huge"},
    {0xC7, "Cyrnix boot or HPFS FT disabled mirrored"},
    {0xD8, "CP/M 86"},
    {0xDB, "Concurrent DOS, CP/M, CTOS"},
    {0xE1, "SpeedStore"},
    {0xE3, "Storage Dimensions"},
    {0xE4, "SpeedStore"},
    {0xEB, "BeOS BFS"},
    {0xEE, "GPT protective"},
    {0xEF, "EFI System"},
    {0xF1, "Storage Dimensions"},
    {0xF2, "DOS 3.3+ second partition"},
    {0xF4, "SpeedStore or Storage Dimensions"},
    {0xFE, "PS/2 IMP, LANstep"},
    {0xFF, "Xenix bad block tbls"},
};

// Differs from "none", which is the listed name of code 00h.
const char* const unknown_type_name = "????";

}  // namespace

const char* partitiontype(uint8_t sys_ind) {
    for (const type_name_s& t : type_names) {
        if (t.sys_ind == sys_ind)
            return t.name;
    }
    return unknown_type_name;
}
