// A throwaway directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string_view>

namespace qorin_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Creates or replaces the file `name` in the directory; gives its path.
    std::filesystem::path write(std::string_view name, std::string_view contents) const;

  private:
    std::filesystem::path path_;
};

}  // namespace qorin_test
