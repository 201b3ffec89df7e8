/*
 * Temporary files and directories are named from templates under TempRoot and filled in by mkstemp
 * and mkdtemp. Failures are reported through gtest's ADD_FAILURE instead of throwing, so a broken
 * object still constructs and later calls see fd_ -1. The destructors close and unlink the file,
 * or open up the permissions of the whole tree and then remove it.
 */
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string TempRoot() {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

TempFile::TempFile() {
  path_ = TempRoot() + "/vexlor-session-XXXXXX";
  // mkstemp replaces the trailing XXXXXX in path_ in place.
  fd_ = mkstemp(path_.data());
  if (fd_ < 0) ADD_FAILURE() << "cannot create " << path_;
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

// Leaves the descriptor's offset at the end; pread and pwrite below do not depend on it.
uint64_t TempFile::Size() const { return uint64_t(lseek(fd_, 0, SEEK_END)); }

Bytes TempFile::ReadAll() const {
  Bytes data(Size());
  if (!data.empty() && pread(fd_, data.data(), data.size(), 0) != ssize_t(data.size()))
    ADD_FAILURE() << "short read of " << path_;
  return data;
}

void TempFile::WriteAll(const Bytes& data) {
  if (ftruncate(fd_, 0) != 0 ||
      (!data.empty() && pwrite(fd_, data.data(), data.size(), 0) != ssize_t(data.size())))
    ADD_FAILURE() << "cannot rewrite " << path_;
}

TempDir::TempDir(const std::string& tag, const std::string& parent) {
  path_ = parent + "/vexlor-" + tag + "-XXXXXX";
  if (mkdtemp(path_.data()) == nullptr) ADD_FAILURE() << "cannot create " << path_;
}

namespace {

// Gives the owner every right on p and, for a real directory, on all below.
void MakeRemovable(const fs::path& p) {
  std::error_code ec;
  // Symlinks are left alone, so the permission change never reaches outside the tree.
  if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  // Adding owner rights lets directories the test locked be listed and emptied before remove_all.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(p, ec)) return;
  for (const fs::directory_entry& e : fs::directory_iterator(p, ec)) MakeRemovable(e.path());
}

}  // namespace

TempDir::~TempDir() {
  MakeRemovable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}
