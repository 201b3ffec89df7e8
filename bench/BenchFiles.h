// Real data for the benchmarks: files found on the machine at run time, so
// nothing is committed and every bench reads the same kind of input.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Appends regular files under dir (sorted, depth first, at most 4 levels
// down) until out holds limit bytes.
inline void Gather(const std::string& dir, std::vector<uint8_t>& out, size_t limit, int depth = 0) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (out.size() >= limit) return;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 4) {
      Gather(path, out, limit, depth + 1);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) continue;
      size_t want = std::min<size_t>(size_t(st.st_size), limit - out.size());
      size_t at = out.size();
      out.resize(at + want);
      out.resize(at + fread(out.data() + at, 1, want, f));
      fclose(f);
    }
  }
}
