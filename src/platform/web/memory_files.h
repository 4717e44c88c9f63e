// The page's side of the in-memory files behind HostOpenFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stores bytes under name, replacing what was there.
void PutMemoryFile(const std::string& name, std::vector<uint8_t> bytes);
// Forgets every file but keep, so that images picked earlier do not pile up.
void DropMemoryFilesExcept(const std::string& keep);
// The bytes under name, or null.
const std::vector<uint8_t>* FindMemoryFile(const std::string& name);
