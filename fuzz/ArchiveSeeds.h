// Fuzz targets that read whole archives: the archive bytes go into an
// in-memory file (memfd) that the drivers open by its /proc path, and the
// seeds are small valid archives built by the add driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzTarget.h"

// Replaces the in-memory file's contents with data; returns its path.
std::string MemoryArchive(const uint8_t* data, size_t size);

// Archives of one to three segments holding files of every seed kind
// (EngineSeeds.h), with a directory path, an empty file and a name that
// shares a prefix with the one before it, at levels 0, 4 and 10; and two of
// them with a segment body that its chunks do not fill exactly.
void ArchiveSeeds(SeedList& seeds);
