// The escaped form of text from outside (names in files, containers, machine files, the
// environment): controls, DEL, invalid UTF-8 and the marks that change how a line reads are
// shown as escapes; every other character passes as it is.
#include <gtest/gtest.h>

#include <string>

#include "types.h"

namespace {

TEST(EscapedText, EachKindOfByteAndCharacter) {
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain text", "disk.img", "disk.img"},
        {"an escape sequence that would set the title", "a\x1B]0;owned\x07z",
         "a\\x1B]0;owned\\x07z"},
        {"a line end and a carriage return", "a\nb\rc", "a\\x0Ab\\x0Dc"},
        {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"a C1 control (NEL) in UTF-8", "a\xC2\x85z", "a\\u0085z"},
        {"CSI in UTF-8",
         "\xC2\x9B"
         "2J",
         "\\u009B2J"},
        {"RIGHT-TO-LEFT OVERRIDE", "evil\xE2\x80\xAEgpj.exe", "evil\\u202Egpj.exe"},
        {"a directional isolate and a zero-width space", "\xE2\x81\xA6x\xE2\x80\x8B",
         "\\u2066x\\u200B"},
        {"the byte-order mark", "\xEF\xBB\xBFname", "\\uFEFFname"},
        {"a backslash", "C:\\dir", "C:\\\\dir"},
        {"characters that pass", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bytes that are no UTF-8", "a\xFF\x80z", "a\\xFF\\x80z"},
        {"a sequence cut short", "a\xE2\x80", "a\\xE2\\x80"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& k : cases) EXPECT_EQ(escaped_text(k.bytes), k.shown) << k.what;
    EXPECT_EQ(escaped_text(static_cast<const char*>(nullptr)), "");
}

}  // namespace
