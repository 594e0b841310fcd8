// The tests' shared fixture: a temporary directory removed with everything in it, and the files
// and sparse images the tests make in it.
#pragma once

#include <cstdint>
#include <string>

namespace fixture {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it when the object
// goes.
class temp_dir {
   public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A sparse image of the given number of sectors (all zeros); false when it cannot be made.
bool make_image(const std::string& path, uint64_t sectors, uint32_t sector_bytes = 512);

}  // namespace fixture
