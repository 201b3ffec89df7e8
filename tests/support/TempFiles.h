// Temporary files and directories of the tests, removed with their objects.
// Both live in $TMPDIR (else /tmp) unless a test names another parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The system's temporary directory.
std::string TempRoot();

// A file, open read/write.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  uint64_t Size() const;
  Bytes ReadAll() const;
  void WriteAll(const Bytes& data);

 private:
  std::string path_;
  int fd_ = -1;
};

// A directory "vexlor-<tag>-XXXXXX". Removal takes the whole tree, also parts
// a test made unreadable or unwritable.
class TempDir {
 public:
  explicit TempDir(const std::string& tag, const std::string& parent = TempRoot());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
