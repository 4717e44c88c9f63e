// The maker's catalog on the command line: check and update from it, and
// the maker's own catalog command. Each returns the process's exit code.
#pragma once

#include <string>

#include "cli/cli_options.h"

int RunCheck(const CliOptions& options);
int RunUpdate(const CliOptions& options);
int RunMakeCatalog(const CliOptions& options);
// station --from-catalog: the catalog's newest image downloaded and
// checked into the cache, its path in *path and the products the catalog
// lists it for in *products; else the exit code, said.
int StationImageFromCatalog(const CliOptions& options, std::string* path,
                            std::vector<uint16_t>* products);
