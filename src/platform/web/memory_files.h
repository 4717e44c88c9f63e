// The page's side of the in-memory files behind HostOpenFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stores bytes under name, replacing what was there.
void PutMemoryFile(const std::string& name, std::vector<uint8_t> bytes);
// Stores a file the page did not read, under name: its size as the browser
// gave it, or (problem not empty) why the browser could not read it. It
// opens for reading; describing it gives that size, or fails with problem;
// reading it always fails. An image far too large is refused so by its
// size, in the same words as on the desktop, without a byte of it read.
void PutUnreadFile(const std::string& name, uint64_t size, const std::string& problem);
// Forgets every file but keep and the trusted keys (keys/), so that images
// picked earlier do not pile up.
void DropMemoryFilesExcept(const std::string& keep);
// The bytes under name, or null.
const std::vector<uint8_t>* FindMemoryFile(const std::string& name);
