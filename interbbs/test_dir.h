// A scratch directory for the InterBBS unit tests, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/files.h"

namespace kx {

class TestDir {
 public:
  TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-interbbs-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TestDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The directory, and a name inside it.
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (creating subdirectories); true on success.
  bool Write(const std::string& name, const std::string& bytes) const {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path(), ec);
    return WriteFileBytes(Path(name), bytes);
  }
  // A file's bytes, or "<missing>".
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)).value_or("<missing>"); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

 private:
  std::string path_;
};

}  // namespace kx
