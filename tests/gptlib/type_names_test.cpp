// The GPT type names built into the tool against the libfdisk installed here, asked at run
// time the way fdisk and sfdisk ask it: every GUID of its "gpt" label, in either case, gets
// the same name or the same "unknown", and so do GUIDs it does not know. This program links
// libfdisk; the tool does not.
#include <gtest/gtest.h>
#include <libfdisk/libfdisk.h>

#include <cstring>
#include <string>
#include <vector>

#include "gptlib/gptlib.h"

namespace {

class TypeNames : public testing::Test {
   protected:
    void SetUp() override {
        context_ = fdisk_new_context();
        ASSERT_NE(context_, nullptr);
        label_ = fdisk_get_label(context_, "gpt");
        ASSERT_NE(label_, nullptr);
    }
    void TearDown() override {
        if (context_ != nullptr)
            fdisk_unref_context(context_);
    }

    // libfdisk's name for the GUID text, empty when it has none.
    std::string library_name(const std::string& guid) const {
        fdisk_parttype* type = fdisk_label_get_parttype_from_string(label_, guid.c_str());
        if (type == nullptr)
            return "";
        const char* name = fdisk_parttype_get_name(type);
        std::string found = name != nullptr ? name : "";
        fdisk_unref_parttype(type);
        return found;
    }

    // Whether the built-in table gives the GUID text the library's answer.
    void expect_same(const std::string& guid) const {
        std::string expected = library_name(guid);
        char name[256];
        memset(name, 'x', sizeof name);
        bool known = gpt_type_name(guid.c_str(), name, sizeof name);
        EXPECT_EQ(known, !expected.empty()) << guid;
        EXPECT_EQ(std::string(name), expected) << guid;
    }

    fdisk_context* context_ = nullptr;
    fdisk_label* label_ = nullptr;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST_F(TypeNames, EveryTypeOfTheLibraryHasItsName) {
    size_t count = fdisk_label_get_nparttypes(label_);
    ASSERT_GT(count, 100u) << "a gpt label of few types";
    for (size_t i = 0; i < count; i++) {
        const fdisk_parttype* type = fdisk_label_get_parttype(label_, i);
        ASSERT_NE(type, nullptr);
        std::string guid = fdisk_parttype_get_string(type);
        expect_same(guid);
        expect_same(lower(guid));
        expect_same(upper(guid));
    }
    EXPECT_EQ(std::string(gpt_type_names_source()), std::string("libfdisk ") + LIBFDISK_VERSION);
}

// GUIDs the library does not know, and texts that are no GUID, one character away from ones
// it knows: none of them gets a name.
TEST_F(TypeNames, UnknownGuidsAndNearMissesHaveNone) {
    const std::string efi = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
    std::vector<std::string> texts = {
        "",
        "01234567-89AB-CDEF-0123-456789ABCDEF",
        "00000000-0000-0000-0000-000000000000",
        "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
        efi.substr(0, 35),                   // one character short
        efi + "0",                           // one character more
        efi + " ",                           // a trailing space
        " " + efi,                           // a leading one
        "{" + efi + "}",                     // braces, as Windows writes GUIDs
        "C12A7328F81F11D2BA4B00A0C93EC93B",  // no dashes
    };
    std::string changed = efi;
    changed[35] = 'C';  // the last digit
    texts.push_back(changed);
    changed = efi;
    changed[0] = 'D';  // the first
    texts.push_back(changed);
    for (const std::string& t : texts) {
        EXPECT_EQ(library_name(t), "") << "the library knows '" << t << "'";
        expect_same(t);
    }
}

}  // namespace
