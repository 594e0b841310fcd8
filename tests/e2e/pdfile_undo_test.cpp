// The undo file of a write-back: written before the first sector, it puts the drive back when
// written with -W in its turn; where it cannot be made, nothing is written at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

const std::string SECTOR_QUESTION_Y =
    "Write new data to hard disk? (data WILL be written immediately if you say Y)Y\n";
const std::string NOTHING_WRITTEN =
    "Nothing is written to drive 80: without an undo file it could not be undone.\n";

// The saved file with both tables edited: the active flag of the MBR's first entry cleared
// and the logical drive's type changed from 06 to 0B.
std::string edit_both(const std::string& saved) {
    return replace_once(replace_once(saved, "1BE  80 01 01 00 06", "1BE  00 01 01 00 06"),
                        "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B");
}

TEST(UndoFile, WritingItBackRestoresTheImage) {
    drive_fixture drive;
    ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(drive.path("saved.txt"));
    e2e::write_file(drive.path("edited.txt"), edit_both(saved));
    std::string original = drive.image_bytes();

    e2e::run_result w = drive.run({"80", "-Wedited.txt"}, "Y\nY\nY\n");
    EXPECT_EQ(w.code, 0) << w.out;
    std::string undo = the_undo_file(drive, "edited.txt");
    ASSERT_FALSE(undo.empty());
    // Named once, after the first question answered Y and before the first sector written.
    size_t named = w.out.find(undo_line(undo));
    EXPECT_LT(w.out.find(SECTOR_QUESTION_Y), named);
    EXPECT_LT(named, w.out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"));
    EXPECT_EQ(w.out.find(undo_line(undo), named + 1), std::string::npos);
    EXPECT_NE(w.out.find("Sector written (d=80, c=20, h=0, s=1), rc=0\n"), std::string::npos);
    EXPECT_NE(drive.image_bytes(), original);
    EXPECT_EQ(e2e::read_file(drive.path(undo)), saved);

    ASSERT_EQ(drive.run({"80", "-Safter.txt"}).code, 0);

    // The same questions put the old sectors back; that run leaves an undo file of its own.
    e2e::run_result back = drive.run({"80", "-W" + undo}, "Y\nY\nY\n");
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_NE(back.out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos);
    EXPECT_NE(back.out.find("Sector written (d=80, c=20, h=0, s=1), rc=0\n"), std::string::npos);
    EXPECT_TRUE(drive.image_bytes() == original) << "the image is not as it was";
    EXPECT_EQ(e2e::read_file(drive.path(the_undo_file(drive, undo))),
              e2e::read_file(drive.path("after.txt")));
}

// A directory the undo file cannot go in: the whole write-back stops at the first Y.
TEST(UndoFile, NoUndoFileNoWrite) {
    drive_fixture drive;
    ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
    e2e::scratch_mount ro("64k");
    if (!ro.ok())
        GTEST_SKIP() << "no read-only directory: " << ro.why();
    std::string load = ro.file("edited.txt");
    e2e::write_file(load, edit_both(e2e::read_file(drive.path("saved.txt"))));
    ASSERT_TRUE(ro.make_read_only());
    std::string original = drive.image_bytes();

    e2e::run_result r = drive.run({"80", "-W" + load}, "Y\nY\nY\n");
    EXPECT_EQ(r.code, 1);
    std::string tail =
        from_marker(r.out, "ERROR: could not write the undo file '" + load + ".undo-80-");
    EXPECT_NE(tail.find("': Read-only file system\n" + NOTHING_WRITTEN), std::string::npos)
        << r.out;
    EXPECT_TRUE(
        tail.size() > NOTHING_WRITTEN.size() &&
        tail.compare(tail.size() - NOTHING_WRITTEN.size(), std::string::npos, NOTHING_WRITTEN) == 0)
        << "the run goes on after it:\n"
        << tail;
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_EQ(drive.image_bytes(), original);
}

// An undo file's name taken already, by a link or a file: never followed or replaced; the undo
// file takes the first free name with a number, and the write-back goes ahead.
TEST(UndoFile, ANameTakenAlreadyIsNotFollowed) {
    drive_fixture drive;
    ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
    e2e::write_file(drive.path("edited.txt"), edit_both(e2e::read_file(drive.path("saved.txt"))));
    e2e::write_file(drive.path("victim.txt"), "keep me\n");
    // Links in every name the next seconds can give (the run's clock is UTC).
    time_t now = time(nullptr);
    std::vector<std::string> planted;
    for (time_t t = now; t < now + 20; t++) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", gmtime(&t));
        std::string name = drive.path(std::string("edited.txt.undo-80-") + stamp + ".txt");
        ASSERT_EQ(symlink("victim.txt", name.c_str()), 0);
        planted.push_back(name);
    }
    std::string original = drive.image_bytes();
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = drive.path("machine.toml");
    o.env["TZ"] = "UTC";
    o.cwd = drive.path("");
    o.input = "Y\nY\nY\n";
    e2e::run_result r = e2e::run_tabulynx({"80", "-Wedited.txt"}, o);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(e2e::read_file(drive.path("victim.txt")), "keep me\n");
    for (const std::string& name : planted) {
        char target[64] = "";
        EXPECT_EQ(readlink(name.c_str(), target, sizeof target - 1), 10) << name;
        EXPECT_STREQ(target, "victim.txt");
    }
    // The numbered name, a file of its own, holding the sectors as they were.
    std::vector<std::string> undo;
    for (const std::string& f : drive.files_starting("edited.txt.undo-80-"))
        if (f.size() > 6 && f.compare(f.size() - 6, 6, "-2.txt") == 0)
            undo.push_back(f);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_NE(r.out.find("Undo file '" + undo[0] + "'"), std::string::npos) << r.out;
    EXPECT_NE(drive.image_bytes(), original);
    EXPECT_EQ(drive.run({"80", "-W" + undo[0]}, "Y\nY\nY\n").code, 0);
    EXPECT_EQ(drive.image_bytes(), original);
}

}  // namespace
