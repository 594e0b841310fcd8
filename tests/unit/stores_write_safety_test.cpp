// The host's side of a write-back through the public calls: the write lock taken before any
// write (two stores of one image exclude each other, and a split image's segments are locked
// each), the write going to the file that was read whatever its name leads to later, and the
// files written whole under a name never taken or replacing one whole; the files a store reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "stores/stores.h"
#include "support/fixture.h"

namespace {

const uint64_t SECTORS = 64;

bool attach(const std::string& path, backing_store_t* store, std::string* why) {
    store_config_t cfg;
    cfg.path = path;
    uint8_t status = 0;
    return store_attach(cfg, store, &status, why);
}

TEST(WriteLock, TwoStoresOfOneImageExcludeEachOtherUntilTheFirstEnds) {
    fixture::temp_dir dir;
    ASSERT_TRUE(fixture::make_image(dir.file("disk.img"), SECTORS));
    backing_store_t a, b;
    std::string why;
    ASSERT_TRUE(attach(dir.file("disk.img"), &a, &why)) << why;
    ASSERT_TRUE(attach(dir.file("disk.img"), &b, &why)) << why;
    EXPECT_TRUE(store_lock_for_writes(&a, &why)) << why;
    // Taken once: asking again holds it.
    EXPECT_TRUE(store_lock_for_writes(&a, &why)) << why;
    EXPECT_FALSE(store_lock_for_writes(&b, &why));
    EXPECT_EQ(why, dir.file("disk.img") +
                       " is locked by another program (flock); nothing is written while it holds "
                       "it");
    // The lock outlives the reopening for writing.
    uint8_t status = 0;
    EXPECT_TRUE(store_make_writable(&a, &status, &why)) << why;
    backing_store_t c;
    ASSERT_TRUE(attach(dir.file("disk.img"), &c, &why)) << why;
    EXPECT_FALSE(store_lock_for_writes(&c, &why));
    kernel_sync_t sync;
    store_end_writes(&a, &sync);
    // A refusal holds for the rest of the write-back; the next one takes the lock.
    EXPECT_FALSE(store_lock_for_writes(&c, &why));
    EXPECT_EQ(why, "");
    store_end_writes(&c, &sync);
    EXPECT_TRUE(store_lock_for_writes(&c, &why)) << why;
    store_detach(&a);
    store_detach(&b);
    store_detach(&c);
}

TEST(WriteLock, ASplitImageLocksEverySegment) {
    fixture::temp_dir dir;
    for (const char* name : {"seg.001", "seg.002"})
        ASSERT_TRUE(fixture::make_image(dir.file(name), SECTORS));
    backing_store_t store;
    std::string why;
    ASSERT_TRUE(attach(dir.file("seg.001"), &store, &why)) << why;
    ASSERT_EQ(store.total_sectors, 2 * SECTORS);
    EXPECT_TRUE(store_lock_for_writes(&store, &why)) << why;
    int second = open(dir.file("seg.002").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);
    kernel_sync_t sync;
    store_end_writes(&store, &sync);
    EXPECT_EQ(flock(second, LOCK_EX | LOCK_NB), 0);
    close(second);
    store_detach(&store);
}

// The files a store reads, its image first: what a save file is checked against.
TEST(StoreFiles, EverySegmentOfASplitImageIsListedAndAnImageAlone) {
    fixture::temp_dir dir;
    for (const char* name : {"seg.001", "seg.002", "seg.003", "disk1.bin", "disk2.bin"})
        ASSERT_TRUE(fixture::make_image(dir.file(name), SECTORS));
    backing_store_t store;
    std::string why;
    ASSERT_TRUE(attach(dir.file("seg.001"), &store, &why)) << why;
    std::vector<store_file_t> files = store_files(store);
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); i++) {
        struct stat st;
        ASSERT_EQ(stat(files[i].path.c_str(), &st), 0);
        EXPECT_EQ(files[i].path, dir.file("seg.00" + std::to_string(i + 1)));
        EXPECT_EQ(files[i].role, "segment " + std::to_string(i + 1) + " of 3");
        EXPECT_EQ(files[i].bytes, SECTORS * 512);
        EXPECT_EQ(files[i].inode, uint64_t(st.st_ino));
        EXPECT_TRUE(files[i].part);
        EXPECT_FALSE(files[i].block_device);
    }
    store_detach(&store);
    // A name that merely ends in a digit is one file, whatever lies beside it.
    ASSERT_TRUE(attach(dir.file("disk1.bin"), &store, &why)) << why;
    EXPECT_EQ(store.total_sectors, SECTORS);
    files = store_files(store);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, dir.file("disk1.bin"));
    EXPECT_EQ(files[0].role, "image");
    store_detach(&store);
}

// The image's name made to lead to another file after it was read: the write goes to the file
// read.
TEST(WriteTarget, TheFileReadIsWrittenWhateverItsNameLeadsToNow) {
    fixture::temp_dir dir;
    ASSERT_TRUE(fixture::make_image(dir.file("a.img"), SECTORS));
    ASSERT_TRUE(fixture::make_image(dir.file("b.img"), SECTORS));
    ASSERT_EQ(symlink("a.img", dir.file("disk.img").c_str()), 0);
    backing_store_t store;
    std::string why;
    ASSERT_TRUE(attach(dir.file("disk.img"), &store, &why)) << why;
    ASSERT_EQ(unlink(dir.file("disk.img").c_str()), 0);
    ASSERT_EQ(symlink("b.img", dir.file("disk.img").c_str()), 0);
    uint8_t status = 0;
    ASSERT_TRUE(store_make_writable(&store, &status, &why)) << why;
    std::vector<uint8_t> sector(512, 0x5A);
    EXPECT_EQ(store_write_sector(&store, 3, sector.data()), DISK_RET_SUCCESS);
    store_detach(&store);
    EXPECT_EQ(fixture::read_file(dir.file("a.img")).substr(3 * 512, 512), std::string(512, 'Z'));
    EXPECT_EQ(fixture::read_file(dir.file("b.img")), std::string(SECTORS * 512, '\0'));
}

// ---- Files written whole ----------------------------------------------------------------------

std::string place(const std::string& name, const std::string& content, int* err) {
    pc_new_file_t file;
    *err = pc_create_new_file(name, &file);
    if (*err != 0)
        return "";
    fputs(content.c_str(), file.f);
    std::string placed;
    *err = pc_place_new_file(&file, name, &placed);
    return placed;
}

TEST(NewFile, ATakenNameGetsTheFirstFreeNumberAndNothingIsReplacedOrFollowed) {
    fixture::temp_dir dir;
    const std::string name = dir.file("edited.txt.undo-80-20261225-150101.txt");
    fixture::write_file(dir.file("victim"), "keep\n");
    int err = 0;
    EXPECT_EQ(place(name, "one\n", &err), name);
    EXPECT_EQ(err, 0);
    // A link planted at the next name is passed over, not followed.
    const std::string second = dir.file("edited.txt.undo-80-20261225-150101-2.txt");
    ASSERT_EQ(symlink("victim", second.c_str()), 0);
    EXPECT_EQ(place(name, "two\n", &err), dir.file("edited.txt.undo-80-20261225-150101-3.txt"));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(fixture::read_file(name), "one\n");
    EXPECT_EQ(fixture::read_file(dir.file("victim")), "keep\n");
    EXPECT_EQ(fixture::read_file(dir.file("edited.txt.undo-80-20261225-150101-3.txt")), "two\n");
    // No temporary file is left.
    std::string listing;
    FILE* p = popen(("ls -A '" + dir.path() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) listing += line;
    pclose(p);
    EXPECT_EQ(listing.find(".tmp-"), std::string::npos) << listing;
}

// A replacement (a save file): the old file stays whole until the new one is complete and
// placed; it keeps the old file's permissions; through a link, the file it leads to is replaced.
TEST(ReplacementFile, TheOldFileStaysUntilTheNewOneIsPlaced) {
    fixture::temp_dir dir;
    const std::string name = dir.file("saved.txt");
    fixture::write_file(name, "old\n");
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    pc_new_file_t file;
    ASSERT_EQ(pc_create_replacement_file(name, &file), 0);
    fputs("new\n", file.f);
    fflush(file.f);
    EXPECT_EQ(fixture::read_file(name), "old\n");
    EXPECT_EQ(pc_replace_with_new_file(&file), 0);
    EXPECT_EQ(fixture::read_file(name), "new\n");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(file.temporary.empty());

    // Given up, it leaves the old file and nothing beside it.
    ASSERT_EQ(pc_create_replacement_file(name, &file), 0);
    fputs("half", file.f);
    std::string temporary = file.temporary;
    pc_discard_new_file(&file);
    EXPECT_FALSE(fixture::file_exists(temporary));
    EXPECT_EQ(fixture::read_file(name), "new\n");

    // Through a link.
    ASSERT_EQ(symlink("saved.txt", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(pc_create_replacement_file(dir.file("link.txt"), &file), 0);
    fputs("through\n", file.f);
    EXPECT_EQ(pc_replace_with_new_file(&file), 0);
    struct stat link;
    ASSERT_EQ(lstat(dir.file("link.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(fixture::read_file(name), "through\n");
}

TEST(NewFile, AFileGivenUpLeavesNothing) {
    fixture::temp_dir dir;
    pc_new_file_t file;
    ASSERT_EQ(pc_create_new_file(dir.file("x.txt"), &file), 0);
    fputs("half", file.f);
    std::string temporary = file.temporary;
    EXPECT_TRUE(fixture::file_exists(temporary));
    pc_discard_new_file(&file);
    EXPECT_FALSE(fixture::file_exists(temporary));
    EXPECT_FALSE(fixture::file_exists(dir.file("x.txt")));
}

}  // namespace
