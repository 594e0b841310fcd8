// Build-time program: writes the C++ source of the GPT type-name table from the libfdisk it is
// linked with (its "gpt" label's types, the table fdisk and sfdisk name types from), so that
// the tool itself needs no libfdisk when it runs.
//
//   make_type_names OUTPUT.cpp
//
// The table holds each GUID once, in upper case and in ascending order (the first name
// libfdisk gives a GUID, as its own lookup finds it), with the offset of its name in one
// text of all the names; types without a name are left out.
// Exit code 0 when the file was written; 1, with a message, when libfdisk gave no table.
#include <libfdisk/libfdisk.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string upper(const char* text) {
    std::string s = text;
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The text as a C string literal: quotes, backslashes and bytes outside printable ASCII as
// octal escapes, so that any name compiles to the same bytes.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_type_names OUTPUT.cpp\n");
        return 2;
    }
    fdisk_context* context = fdisk_new_context();
    fdisk_label* label = context != nullptr ? fdisk_get_label(context, "gpt") : nullptr;
    if (label == nullptr) {
        fprintf(stderr, "make_type_names: libfdisk has no \"gpt\" label\n");
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> types;
    std::set<std::string> seen;
    size_t count = fdisk_label_get_nparttypes(label);
    for (size_t i = 0; i < count; i++) {
        const fdisk_parttype* type = fdisk_label_get_parttype(label, i);
        const char* guid = type != nullptr ? fdisk_parttype_get_string(type) : nullptr;
        const char* name = type != nullptr ? fdisk_parttype_get_name(type) : nullptr;
        if (guid == nullptr || guid[0] == '\0')
            continue;
        std::string key = upper(guid);
        // libfdisk's lookup takes the first type of a GUID, with or without a name.
        if (!seen.insert(key).second || name == nullptr || name[0] == '\0')
            continue;
        types.emplace_back(key, name);
    }
    fdisk_unref_context(context);
    if (types.empty()) {
        fprintf(stderr, "make_type_names: libfdisk's \"gpt\" label names no type\n");
        return 1;
    }
    std::sort(types.begin(), types.end());

    std::string path = argv[1];
    std::string temporary = path + ".new";
    FILE* out = fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        perror(temporary.c_str());
        return 1;
    }
    fprintf(out,
            "// Written at build time by make_type_names from libfdisk %s (its \"gpt\" label's "
            "types).\n"
            "#include \"gptlib/type_names.h\"\n\n"
            "const gpt_type_name_s gpt_type_names[] = {\n",
            LIBFDISK_VERSION);
    size_t offset = 0;
    for (const auto& t : types) {
        fprintf(out, "    {%s, %zu},\n", literal(t.first).c_str(), offset);
        offset += t.second.size() + 1;
    }
    fprintf(out,
            "};\nconst size_t gpt_type_names_count = %zu;\n\nconst char gpt_type_name_text[] =\n",
            types.size());
    for (const auto& t : types) fprintf(out, "    %s \"\\0\"\n", literal(t.second).c_str());
    fprintf(out, "    ;\nconst char gpt_type_names_origin[] = %s;\n",
            literal(std::string("libfdisk ") + LIBFDISK_VERSION).c_str());
    if (fclose(out) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        perror(path.c_str());
        remove(temporary.c_str());
        return 1;
    }
    return 0;
}
