// The machine file reader: a TOML file (toml++) read into the machine's record, every key
// checked, the first fault told as "file: key: what is wrong".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/toml_library.h"
#include "pc/pc.h"
#include "stores/stores.h"
#include "types.h"

namespace {

// Collects the first fault found while reading a machine file.
struct reader_t {
    // Besides opening the fault line, this is the base that relative image and segment names are
    // joined to (relative_to).
    std::string path;
    // Empty means no fault so far, so every message stored here must have some text; complain
    // ensures it with the colons it adds.
    std::string error;
    bool failed() const { return !error.empty(); }
    // A later fault is dropped, so the readers below can note one and carry on without checking:
    // machine_parse_text asks failed() once, at the end.
    void complain(const std::string& key, const std::string& what) {
        if (!error.empty())
            return;
        // With the empty key in drive 80 the key arrives as "drive.80." and is shown as
        // drive.80."".
        std::string shown = key;
        if (shown.empty() || shown.back() == '.')
            shown += "\"\"";  // an empty key ("" = 1)
        error = path + ": " + shown + ": " + what;
    }
};

// Takes exactly two hexadecimal digits, 00 to 03 or 80 to 87: "80" gives 128, while "0", "080" and
// "8A" (138) are refused. On failure number is left as it was.
bool parse_drive_number(const std::string& text, uint8_t* number) {
    if (text.size() != 2 || !isxdigit(static_cast<unsigned char>(text[0])) ||
        !isxdigit(static_cast<unsigned char>(text[1])))
        return false;
    // Both characters are known to be hexadecimal digits here, so strtoul cannot meet a sign, a
    // space or "0x", and the value is at most 255.
    unsigned n = static_cast<unsigned>(strtoul(text.c_str(), nullptr, 16));
    if (!(n <= 0x03 || (n >= 0x80 && n <= 0x87)))
        return false;
    *number = static_cast<uint8_t>(n);
    return true;
}

// What a C/H/S key takes: the largest value of each part, whether 0 is allowed, and whether
// "H/S" alone may be given (the cylinders then follow from the size: c 0).
struct chs_form_t {
    uint32_t max_c, max_h, max_s;
    // Off, it forbids a 0 in the text itself; the cylinders of 0 that stand for a bare "H/S" are
    // still let through.
    bool zero_ok;
    bool heads_sectors_ok;
};

// "C/H/S" (or "H/S" where the form allows it) with each part in its range.
bool parse_chs(const std::string& text, const chs_form_t& form, uint32_t* c, uint32_t* h,
               uint32_t* s) {
    // Kept wider than the results, so that a part too large for its range is compared as it was
    // written and not after being cut.
    unsigned long v[3];
    int parts = 0;
    const char* p = text.c_str();
    while (parts < 3) {
        // strtoul would itself skip spaces and accept a sign, turning "-1" into a huge number;
        // asking for a digit first refuses both, and an empty part as well.
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        char* end;
        // strtoul reports an overflow through errno and leaves it alone on success, so an old
        // error has to be cleared first.
        errno = 0;
        v[parts++] = strtoul(p, &end, 10);
        if (errno != 0)
            return false;
        p = end;
        if (*p != '/')
            break;
        p++;
    }
    if (*p != '\0' || p != text.c_str() + text.size())
        return false;
    // "16/63" is read as v = {16, 63} and moved up to {0, 16, 63}. The moves go from the last part
    // down, since the other order would overwrite the heads before they were copied.
    if (parts == 2 && form.heads_sectors_ok) {
        v[2] = v[1];
        v[1] = v[0];
        v[0] = 0;
    } else if (parts != 3 || (!form.zero_ok && v[0] == 0)) {
        // Reached for a wrong number of parts, or for a written cylinder count of 0 where the form
        // forbids it: "0/16/63" fails although "16/63" gives the same three values.
        return false;
    }
    // The lower bound of heads and sectors; the cylinders were dealt with above, where the
    // two-part form may leave them 0.
    unsigned long min = form.zero_ok ? 0 : 1;
    if (v[0] > form.max_c || v[1] < min || v[1] > form.max_h || v[2] < min || v[2] > form.max_s)
        return false;
    *c = static_cast<uint32_t>(v[0]);
    *h = static_cast<uint32_t>(v[1]);
    *s = static_cast<uint32_t>(v[2]);
    return true;
}

// The value must be a TOML boolean: 1 or "true" in quotes is a fault. Like the other get_ helpers
// it leaves out untouched on failure, so the field keeps its default.
bool get_bool(reader_t& rd, const std::string& key, const toml::node& node, bool* out) {
    if (auto b = node.as_boolean()) {
        *out = b->get();
        return true;
    }
    rd.complain(key, "must be true or false");
    return false;
}

// Both bounds are included. Callers cast the result to narrower fields without a further check, so
// hi must fit the field it ends up in. A float such as 1.0 is no integer to toml++ and is refused.
bool get_int(reader_t& rd, const std::string& key, const toml::node& node, int64_t lo, int64_t hi,
             int64_t* out) {
    auto i = node.as_integer();
    if (!i || i->get() < lo || i->get() > hi) {
        char what[96];
        snprintf(what, sizeof what, "must be a whole number from %lld to %lld",
                 static_cast<long long>(lo), static_cast<long long>(hi));
        rd.complain(key, what);
        return false;
    }
    *out = i->get();
    return true;
}

// An empty string passes; callers that cannot use one test for it themselves.
bool get_string(reader_t& rd, const std::string& key, const toml::node& node, std::string* out) {
    if (auto s = node.as_string()) {
        *out = s->get();
        return true;
    }
    rd.complain(key, "must be a string");
    return false;
}

// A name from a list, each standing for a value.
template <typename T>
struct named_t {
    std::string name;
    T value;
};

// One of the names given, as the value it stands for; the names are listed when it is none.
template <typename T>
bool get_named(reader_t& rd, const std::string& key, const toml::node& node,
               const std::vector<named_t<T>>& choices, T* out) {
    // Names are compared exactly, so "LBA" does not match "lba".
    std::string value;
    if (!get_string(rd, key, node, &value))
        return false;
    for (const named_t<T>& c : choices) {
        if (c.name == value) {
            *out = c.value;
            return true;
        }
    }
    std::string what = "must be one of";
    // Builds, for a fault's op, "must be one of read, write, both".
    for (size_t i = 0; i < choices.size(); i++) what += (i ? ", " : " ") + choices[i].name;
    rd.complain(key, what);
    return false;
}

// The names of the image formats, as the store's backends give them.
const std::vector<named_t<store_format_t>>& format_names() {
    // Filled from the store's list at the first call and handed out by reference afterwards, so a
    // format added there is accepted here without a change.
    static std::vector<named_t<store_format_t>> names;
    if (names.empty())
        for (const store_format_name_t& n : store_format_names())
            names.push_back({n.name, n.format});
    return names;
}

// The names of the translations and of the parameter-table kinds, in the order they are
// listed when a machine file gives another.
const std::vector<named_t<translation_t>>& translation_names() {
    static const std::vector<named_t<translation_t>> names = {
        {"auto", translation_t::automatic}, {"none", translation_t::none},
        {"large", translation_t::large},    {"lba", translation_t::lba},
        {"rechs", translation_t::rechs},    {"type3", translation_t::type3}};
    return names;
}

const std::vector<named_t<dpt_kind_t>>& dpt_names() {
    static const std::vector<named_t<dpt_kind_t>> names = {{"auto", dpt_kind_t::automatic},
                                                           {"none", dpt_kind_t::none},
                                                           {"standard", dpt_kind_t::standard},
                                                           {"translated", dpt_kind_t::translated}};
    return names;
}

// Callers store the result in their has_ flag, so true has to mean that all three numbers were
// written; on failure none of them is.
bool get_geometry(reader_t& rd, const std::string& key, const toml::node& node,
                  const chs_form_t& form, uint32_t* c, uint32_t* h, uint32_t* s) {
    std::string text;
    if (!get_string(rd, key, node, &text))
        return false;
    if (!parse_chs(text, form, c, h, s)) {
        char what[160];
        // For the key geometry the text ends in: or "heads/sectors" (at most 65535/256/63, none of
        // them 0).
        snprintf(what, sizeof what, "must be \"cylinders/heads/sectors\"%s (at most %lu/%lu/%lu%s)",
                 form.heads_sectors_ok ? " or \"heads/sectors\"" : "",
                 static_cast<unsigned long>(form.max_c), static_cast<unsigned long>(form.max_h),
                 static_cast<unsigned long>(form.max_s), form.zero_ok ? "" : ", none of them 0");
        rd.complain(key, what);
        return false;
    }
    return true;
}

// Sixteen pairs of hexadecimal digits with at least one space between them; spaces before and
// after are skipped. On failure out may already hold the first bytes, so the caller has to go by
// the result.
bool parse_dpt_bytes(const std::string& text, uint8_t out[16]) {
    const char* p = text.c_str();
    for (int i = 0; i < 16; i++) {
        while (*p == ' ') p++;
        // The second character is looked at once the first is known to be a digit, so a text that
        // ends early stops at its NUL and nothing is read beyond it.
        if (!isxdigit(static_cast<unsigned char>(p[0])) ||
            !isxdigit(static_cast<unsigned char>(p[1])))
            return false;
        char pair[3] = {p[0], p[1], 0};
        out[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
        p += 2;
        // Refuses pairs run together, as in "0004".
        if (*p != ' ' && *p != '\0')
            return false;
    }
    while (*p == ' ') p++;
    // A seventeenth byte leaves p on a digit and fails the first test; a NUL inside the text fails
    // the second.
    return *p == '\0' && p == text.c_str() + text.size();
}

// "vm/a.toml" with "disks/c.img" gives "vm/disks/c.img". An absolute name stays as it is, and so
// does an empty one, which would otherwise turn into the directory. When the machine file's path
// has no slash, the name is left relative to the current directory.
std::string relative_to(const std::string& machine_path, const std::string& image) {
    if (image.empty() || image[0] == '/')
        return image;
    size_t slash = machine_path.rfind('/');
    if (slash == std::string::npos)
        return image;
    return machine_path.substr(0, slash + 1) + image;
}

// Reads one fault table into f. Keys may come in any order, so whether the place is complete is
// judged after the loop; a key that is absent leaves f's default.
void read_fault(reader_t& rd, const std::string& key, const toml::node& node, fault_config_t* f) {
    const toml::table* t = node.as_table();
    if (!t) {
        rd.complain(key, "must be a table");
        return;
    }
    bool has_lba = false, has_c = false, has_h = false, has_s = false;
    int64_t v;
    for (auto&& [k, value] : *t) {
        std::string name(k.str());
        std::string full = key + "." + name;
        if (name == "lba") {
            if (get_int(rd, full, value, 0, 0xFFFFFFFFll, &v))
                f->lba = static_cast<uint32_t>(v);
            // Set even when the number was refused: the flag says that the key was given, and the
            // fault is already noted.
            has_lba = true;
        } else if (name == "cylinder") {
            if (get_int(rd, full, value, 0, 65535, &v))
                f->cylinder = static_cast<uint16_t>(v);
            has_c = true;
        } else if (name == "head") {
            if (get_int(rd, full, value, 0, 255, &v))
                f->head = static_cast<uint16_t>(v);
            has_h = true;
        } else if (name == "sector") {
            // Sectors count from 1, unlike cylinders and heads, so 0 is refused.
            if (get_int(rd, full, value, 1, 63, &v))
                f->sector = static_cast<uint16_t>(v);
            has_s = true;
        } else if (name == "op") {
            enum class op_t { read, write, both };
            op_t op;
            if (get_named<op_t>(
                    rd, full, value,
                    {{"read", op_t::read}, {"write", op_t::write}, {"both", op_t::both}}, &op)) {
                // "both" sets the two flags, "read" sets on_read and clears on_write, and "write"
                // does the reverse.
                f->on_read = op != op_t::write;
                f->on_write = op != op_t::read;
            }
        } else if (name == "status") {
            if (get_int(rd, full, value, 1, 255, &v))
                f->status = static_cast<uint8_t>(v);
        } else {
            rd.complain(full, "unknown key");
        }
    }
    bool chs = has_c || has_h || has_s;
    // Equal flags mean that neither way of giving the place was used, or both: lba with head is
    // refused here. The second half refuses an incomplete one, such as cylinder and head without
    // sector.
    if (has_lba == chs || (chs && !(has_c && has_h && has_s)))
        rd.complain(key, "needs lba, or cylinder, head and sector");
    f->by_lba = has_lba;
}

// The files after the image in a split raw image, each relative to the machine file.
void read_segments(reader_t& rd, const std::string& key, const toml::node& node,
                   drive_config_t* d) {
    // The order of the array is the order of the segments. An empty array is refused like a value
    // of another type.
    const toml::array* list = node.as_array();
    if (list == nullptr || list->empty()) {
        rd.complain(key, "must be an array of file names (the files after image, in order)");
        return;
    }
    for (size_t i = 0; i < list->size(); i++) {
        std::string name;
        // Names the item by its index from 0, as in drive.80.segments[1].
        std::string item = key + "[" + std::to_string(i) + "]";
        if (!get_string(rd, item, *list->get(i), &name))
            continue;
        if (name.empty()) {
            rd.complain(item, "must not be empty");
            continue;
        }
        d->segments.push_back(relative_to(rd.path, name));
    }
}

// A key of where the drive's sectors live and how they are read; false for any other key.
bool read_store_key(reader_t& rd, const std::string& name, const std::string& full,
                    const toml::node& value, drive_config_t* d) {
    // The result of this and the three functions below tells whether the name was recognised, not
    // whether its value was good; a bad value is noted in rd and the answer is still true.
    int64_t v;
    if (name == "format") {
        get_named(rd, full, value, format_names(), &d->format);
    } else if (name == "segments") {
        read_segments(rd, full, value, d);
    } else if (name == "read_only") {
        get_bool(rd, full, value, &d->read_only);
    } else if (name == "sector_size") {
        if (get_int(rd, full, value, 512, 4096, &v)) {
            // The range lets values like 513 through, so the four sizes are checked one by one. A
            // refused size is still stored below, which has no effect because a fault discards the
            // whole record.
            if (v != 512 && v != 1024 && v != 2048 && v != 4096)
                rd.complain(full, "must be 512, 1024, 2048 or 4096");
            d->sector_size = static_cast<uint16_t>(v);
            d->has_sector_size = true;
        }
    } else {
        return false;
    }
    return true;
}

// A key of the geometry the BIOS reports and translates; false for any other key.
bool read_geometry_key(reader_t& rd, const std::string& name, const std::string& full,
                       const toml::node& value, drive_config_t* d) {
    int64_t v;
    if (name == "translation") {
        get_named(rd, full, value, translation_names(), &d->translation);
    } else if (name == "geometry") {
        // "16/63" is accepted here and leaves geometry_c at 0 with has_geometry set; code that
        // uses the geometry must expect that.
        d->has_geometry = get_geometry(rd, full, value, {65535, 256, 63, false, true},
                                       &d->geometry_c, &d->geometry_h, &d->geometry_s);
    } else if (name == "cylinders_hidden") {
        if (get_int(rd, full, value, 0, 2, &v))
            d->cylinders_hidden = static_cast<int>(v);
    } else if (name == "physical") {
        // Unlike geometry, this needs all three parts and allows at most 255 heads, not 256.
        d->has_physical = get_geometry(rd, full, value, {65535, 255, 63, false, false},
                                       &d->physical_c, &d->physical_h, &d->physical_s);
    } else if (name == "head_bits") {
        if (get_int(rd, full, value, 1, 8, &v))
            d->head_bits = static_cast<int>(v);
    } else if (name == "fn08_cx") {
        if (get_int(rd, full, value, 0, 0xFFFF, &v)) {
            d->fn08_cx = static_cast<uint16_t>(v);
        }
    } else if (name == "fn08_dx") {
        if (get_int(rd, full, value, 0, 0xFFFF, &v)) {
            d->fn08_dx = static_cast<uint16_t>(v);
        }
    } else {
        return false;
    }
    return true;
}

// A key of the BIOS's extensions (EBIOS); false for any other key.
bool read_ebios_key(reader_t& rd, const std::string& name, const std::string& full,
                    const toml::node& value, drive_config_t* d) {
    int64_t v;
    if (name == "ebios") {
        get_bool(rd, full, value, &d->ebios);
    } else if (name == "ebios_version") {
        if (get_int(rd, full, value, 0, 255, &v))
            d->ebios_version = static_cast<uint8_t>(v);
    } else if (name == "ebios_geometry") {
        // Any 32-bit value is accepted for each part, 0 included, so "0/0/0" is valid; the three
        // parts must all be written.
        d->has_ebios_geometry =
            get_geometry(rd, full, value, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true, false},
                         &d->ebios_c, &d->ebios_h, &d->ebios_s);
    } else if (name == "ebios_chs_valid") {
        // Three states: true and false set the field, and "auto" leaves it at the default of
        // drive_config_t. The string test comes before its text is read because as_string gives
        // null for other types.
        if (auto b = value.as_boolean())
            d->ebios_chs_valid = b->get() ? ebios_chs_valid_t::valid : ebios_chs_valid_t::not_valid;
        else if (!value.as_string() || value.as_string()->get() != "auto")
            rd.complain(full, "must be true, false or \"auto\"");
    } else if (name == "ebios_dma_boundary") {
        get_bool(rd, full, value, &d->ebios_dma_boundary);
    } else if (name == "fn41_bx") {
        if (get_int(rd, full, value, 0, 0xFFFF, &v)) {
            d->fn41_bx = static_cast<uint16_t>(v);
        }
    } else if (name == "fn41_cx") {
        if (get_int(rd, full, value, 0, 0xFFFF, &v)) {
            d->fn41_cx = static_cast<uint16_t>(v);
        }
    } else if (name == "fn48_flags") {
        if (get_int(rd, full, value, 0, 0xFFFF, &v)) {
            d->fn48_flags = static_cast<uint16_t>(v);
        }
    } else {
        return false;
    }
    return true;
}

// A key of the drive's media, its parameter table or its faults; false for any other key.
bool read_device_key(reader_t& rd, const std::string& name, const std::string& full,
                     const toml::node& value, drive_config_t* d) {
    if (name == "removable") {
        get_bool(rd, full, value, &d->removable);
    } else if (name == "changeline") {
        get_bool(rd, full, value, &d->changeline);
    } else if (name == "media") {
        get_bool(rd, full, value, &d->media);
    } else if (name == "dpt") {
        get_named(rd, full, value, dpt_names(), &d->dpt);
    } else if (name == "dpt_bytes") {
        std::string text;
        if (get_string(rd, full, value, &text)) {
            // The flag is what makes dpt_bytes valid: a refused text may have filled part of the
            // array.
            d->has_dpt_bytes = parse_dpt_bytes(text, d->dpt_bytes);
            if (!d->has_dpt_bytes)
                rd.complain(full, "must be 16 hexadecimal bytes, like \"00 04 FF A0 ...\"");
        }
    } else if (name == "fault") {
        // [[drive.80.fault]] in the file makes this an array with one table for each such heading.
        const toml::array* faults = value.as_array();
        if (!faults) {
            rd.complain(full, "must be an array of tables ([[" + full + "]])");
            return true;
        }
        for (size_t i = 0; i < faults->size(); i++) {
            // Made anew for each item, so a key set in one fault does not carry over to the next.
            fault_config_t f;
            read_fault(rd, full + "[" + std::to_string(i) + "]", *faults->get(i), &f);
            d->faults.push_back(f);
        }
    } else {
        return false;
    }
    return true;
}

// Reads one drive's table into d, complaining of each key it does not know.
void read_drive(reader_t& rd, const std::string& key, const toml::table& t, drive_config_t* d) {
    bool has_image = false;
    for (auto&& [k, value] : t) {
        std::string name(k.str());
        std::string full = key + "." + name;
        if (name == "image") {
            has_image = get_string(rd, full, value, &d->image);
            // Tested before the name is joined to the machine file's directory, and on its own,
            // since a string that is empty still counts as given.
            if (has_image && d->image.empty())
                rd.complain(full, "must not be empty");
            d->image = relative_to(rd.path, d->image);
        } else if (!read_store_key(rd, name, full, value, d) &&
                   !read_geometry_key(rd, name, full, value, d) &&
                   !read_ebios_key(rd, name, full, value, d) &&
                   !read_device_key(rd, name, full, value, d)) {
            rd.complain(full, "unknown key");
        }
    }
    // Checks that involve a missing key or two keys together wait until the whole table is read.
    // If image was given with a wrong type this complains again, but the first message stands.
    if (!has_image)
        rd.complain(key + ".image", "missing (every drive needs an image)");
    // A drive without a format key passes if the default of drive_config_t is automatic or split;
    // naming any other format together with segments is a fault.
    if (!d->segments.empty() && d->format != store_format_t::automatic &&
        d->format != store_format_t::split)
        rd.complain(key + ".segments",
                    "a drive of segments is a split raw image: its format must be \"auto\" or "
                    "\"split\"");
}

// The minor part needs two characters: "7.10" gives 7 and 10, while "7.1" is refused. Both parts
// are at most 99, and the outputs are written on success alone.
bool parse_dos_version(const std::string& text, uint8_t* major, uint8_t* minor) {
    unsigned a, b;
    char tail;
    // tail catches anything after the minor number: "7.10x" converts three items instead of two.
    if (sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 99 || b > 99)
        return false;
    // Two conversions prove that there is a dot, so find gives a real position. For "20.30" the
    // size 5 less position 2 is 3: the dot and two characters.
    if (text.find('.') == 0 || text.size() - text.find('.') != 3)
        return false;
    *major = static_cast<uint8_t>(a);
    *minor = static_cast<uint8_t>(b);
    return true;
}

}  // namespace

// A machine file is a few lines: anything larger is no machine file.
const size_t MACHINE_FILE_BYTES_MAX = 1024 * 1024;

// Checks and loads the file, then leaves its meaning to machine_parse_text. On each failure out is
// unchanged and error holds one escaped line.
bool machine_parse_file(const std::string& path, machine_config_t& out, std::string& error) {
    // Opened without waiting (a pipe would wait for a writer), then refused unless it is a
    // regular file of at most 1 MiB; what is read is held to that too (a file still growing).
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = escaped_text(path + ": cannot be read: " + strerror(errno));
        return false;
    }
    struct stat st;
    // Asked of the open descriptor and not of the path, so the file checked is the one that is
    // read even if the name is replaced meanwhile. A directory can be opened for reading and is
    // turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = escaped_text(path + ": cannot be read: not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > MACHINE_FILE_BYTES_MAX) {
        close(fd);
        error =
            escaped_text(path + ": cannot be read: larger than 1 MiB, which no machine file is");
        return false;
    }
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    // The loop goes on at exactly 1 MiB, so that one more read tells a file of that size (0 bytes,
    // accepted) from a larger one. The text can exceed the limit by at most one chunk, which the
    // check after the loop refuses.
    while (text.size() <= MACHINE_FILE_BYTES_MAX && (n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    // errno is saved before close, which may change it. When the loop ends on size, n is positive
    // and there is no error.
    int err = n < 0 ? errno : 0;
    close(fd);
    if (err != 0) {
        error = escaped_text(path + ": cannot be read: " + strerror(err));
        return false;
    }
    if (text.size() > MACHINE_FILE_BYTES_MAX) {
        error =
            escaped_text(path + ": cannot be read: larger than 1 MiB, which no machine file is");
        return false;
    }
    return machine_parse_text(text, path, out, error);
}

// Works in three steps: toml++ parses the text, the readers above fill a local record and note
// faults in rd, and the record is handed over if there were none. An empty text is valid and gives
// the defaults with no drives.
bool machine_parse_text(const std::string& text, const std::string& path, machine_config_t& out,
                        std::string& error) {
    reader_t rd;
    rd.path = path;
    toml::table root;
    // toml++ reports a syntax error by throwing; caught here, it becomes the same false and
    // one-line message as other faults.
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        char where[64];
        snprintf(where, sizeof where, "line %u", static_cast<unsigned>(e.source().begin.line));
        // A key may hold any character ("a\nb" = 1), and so may the path: the line is escaped
        // (escaped_text), so that it stays one line and cannot drive the terminal.
        error = escaped_text(path + ": " + where + ": " + std::string(e.description()));
        return false;
    }
    machine_config_t m;
    // toml++ keeps the keys of a table sorted, so the fault told is the first in key order, which
    // need not be the first in the file.
    for (auto&& [k, value] : root) {
        std::string name(k.str());
        if (name == "dos") {
            const toml::table* t = value.as_table();
            if (!t) {
                rd.complain("dos", "must be a table");
                continue;
            }
            for (auto&& [dk, dv] : *t) {
                std::string full = "dos." + std::string(dk.str());
                std::string text;
                if (dk.str() != "version")
                    rd.complain(full, "unknown key");
                else if (get_string(rd, full, dv, &text) &&
                         !parse_dos_version(text, &m.dos_major, &m.dos_minor))
                    rd.complain(full, "must be \"major.minor\", like \"7.10\" or \"20.30\"");
            }
        } else if (name == "drive") {
            const toml::table* t = value.as_table();
            if (!t) {
                rd.complain("drive", "must be a table");
                continue;
            }
            for (auto&& [dk, dv] : *t) {
                std::string full = "drive." + std::string(dk.str());
                // A new record for each drive, so settings do not leak from one drive to the next.
                drive_config_t d;
                if (!parse_drive_number(std::string(dk.str()), &d.number)) {
                    rd.complain(full, "not a drive number (00 to 03, 80 to 87)");
                    continue;
                }
                if (!dv.as_table()) {
                    rd.complain(full, "must be a table");
                    continue;
                }
                read_drive(rd, full, *dv.as_table(), &d);
                // The allowed numbers contain no letters, so each has a single spelling, and as
                // TOML forbids defining a key twice, a number cannot appear twice in the list.
                m.drives.push_back(d);
            }
        } else {
            rd.complain(name, "unknown key");
        }
    }
    // The one place where the noted faults take effect; a reader added above has to report through
    // rd, or its fault is lost.
    if (rd.failed()) {
        error = escaped_text(rd.error);
        return false;
    }
    // out is assigned here and nowhere earlier, so after a failure the caller still has the record
    // it passed in.
    out = m;
    return true;
}
