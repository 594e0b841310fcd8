// The words and numbers of the picture: sizes, entry names and labels, verdict marks and
// notes, the colours of kinds and verdicts, and the width a text takes in the font.
#include <cinttypes>
#include <cstdio>

#include "map/map.h"

namespace {

const uint64_t SECTOR_BYTES = 512;

std::string chs_text(const chs_pos_s& p) {
    char text[32];
    snprintf(text, sizeof text, "%u/%u/%u", p.cyl, p.head, p.sect);
    return text;
}

// " MS/PowerQuest-style" from "/MS/PowerQuest", as the entry report words it, without its
// leading blank; empty for an empty text.
std::string style_words(const char* style_text) {
    if (style_text[0] == '\0')
        return "";
    return std::string(style_text + 1) + "-style";
}

// "an IBM-style", "an MS-style", "an FFFFFF-style", but "a PowerQuest-style".
bool starts_with_vowel_sound(const std::string& style) {
    return style[0] == 'I' || style[0] == 'M' || style[0] == 'F';
}

std::string triple_note(const char* which, chs_verdict_t verdict, const chs_pos_s& stored,
                        const chs_pos_s& truth, const char* style_text) {
    std::string note = std::string(which) + " C/H/S " + chs_text(stored);
    if (verdict == LBAonly_c) {
        std::string style = style_words(style_text);
        note += style.empty() ? " is a large-drive placeholder"
                              : std::string(starts_with_vowel_sound(style) ? " is an " : " is a ") +
                                    style + " placeholder";
        note += " (true " + chs_text(truth) + ")";
    } else {
        note += " disagrees with the LBA (which gives " + chs_text(truth) + ")";
    }
    return note;
}

// Advance widths of DejaVu Sans in ems, for the printable ASCII characters from the blank.
const double ADVANCE_EM[95] = {
    0.318, 0.401, 0.460, 0.838, 0.636, 0.950, 0.780, 0.275, 0.390, 0.390,  //  !"#$%&'()
    0.500, 0.838, 0.318, 0.361, 0.318, 0.337, 0.636, 0.636, 0.636, 0.636,  // *+,-./0123
    0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.337, 0.337, 0.838, 0.838,  // 456789:;<=
    0.838, 0.531, 1.000, 0.684, 0.686, 0.698, 0.770, 0.632, 0.575, 0.775,  // >?@ABCDEFG
    0.752, 0.295, 0.295, 0.656, 0.557, 0.863, 0.748, 0.787, 0.603, 0.787,  // HIJKLMNOPQ
    0.695, 0.635, 0.611, 0.732, 0.684, 0.989, 0.685, 0.611, 0.685, 0.390,  // RSTUVWXYZ[
    0.337, 0.390, 0.838, 0.500, 0.500, 0.613, 0.635, 0.550, 0.635, 0.615,  // \]^_`abcde
    0.352, 0.635, 0.634, 0.278, 0.278, 0.579, 0.278, 0.974, 0.634, 0.612,  // fghijklmno
    0.635, 0.635, 0.411, 0.521, 0.392, 0.634, 0.592, 0.818, 0.592, 0.592,  // pqrstuvwxy
    0.525, 0.636, 0.337, 0.636, 0.838,                                     // z{|}~
};

}  // namespace

std::string map_size_text(uint64_t sectors) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    uint64_t bytes = sectors * SECTOR_BYTES;
    char text[32];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
        return text;
    }
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Three figures: 1023.5 KiB is shown as 1.00 MiB, not as 1024 KiB.
    while (value >= 999.5 && unit < 5) {
        value /= 1024;
        unit++;
    }
    const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
    snprintf(text, sizeof text, format, value, units[unit]);
    return text;
}

std::string map_entry_name(const map_entry_s& e) {
    char text[32];
    if (e.gpt_number > 0)
        snprintf(text, sizeof text, "GPT %u", e.gpt_number);
    else
        snprintf(text, sizeof text, "%d.%d", e.table_index + 1, e.slot);
    return text;
}

std::string map_block_label(const map_entry_s& e) {
    std::string label = map_entry_name(e) + " " + map_type_name(e);
    if (!e.gpt_name.empty())
        label += " \"" + e.gpt_name + "\"";
    return label + " " + map_size_text(e.sectors);
}

const char* map_verdict_mark(chs_verdict_t v) {
    switch (v) {
        case identical_c:
            return "=";
        case LBAonly_c:
            return "P";
        default:
            return "!";
    }
}

std::string map_chs_note(const map_entry_s& e) {
    const entry_judgement_s& j = e.judgement;
    std::string note;
    if (j.start_verdict != identical_c)
        note = triple_note("begin", j.start_verdict, j.begin, j.true_begin, j.start_style);
    if (j.end_verdict != identical_c) {
        if (!note.empty())
            note += "; ";
        note += triple_note("end", j.end_verdict, j.end, j.true_end, j.end_style);
    }
    return note;
}

double map_text_width_px(const std::string& text, double size_px) {
    double ems = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F)
            ems += ADVANCE_EM[c - 0x20];
        else if ((c & 0xC0) != 0x80)
            ems += 0.838;  // the first byte of another character: an arrow, a dash
    }
    return ems * size_px;
}

picture_rgb_t map_kind_colour(map_kind_t kind) {
    switch (kind) {
        case map_kind_t::fat:
            return MAP_FAT;
        case map_kind_t::ntfs:
            return MAP_NTFS;
        case map_kind_t::linux_native:
            return MAP_LINUX;
        case map_kind_t::swap:
            return MAP_SWAP;
        case map_kind_t::extended:
            return MAP_EXTENDED;
        default:
            return MAP_OTHER;
    }
}

picture_rgb_t map_verdict_colour(chs_verdict_t v) {
    switch (v) {
        case identical_c:
            return MAP_IDENTICAL;
        case LBAonly_c:
            return MAP_PLACEHOLDER;
        default:
            return MAP_INCONSISTENT;
    }
}
