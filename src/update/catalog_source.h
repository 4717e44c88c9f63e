// Where the catalog comes from and how its images reach the user's cache:
// fetched through the front end's fetcher (HTTPS, or http to a loopback
// address) or read from a file:// folder, checked before any of it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/catalog.h"

// Bytes so far and the whole (0 while unknown).
using FetchProgress = std::function<void(uint64_t done, uint64_t total)>;
// Fetches url into *body, refusing more than maxBytes; false with *error
// in the user's words (no host reached, the certificate, a cut).
using Fetcher =
    std::function<bool(const std::string& url, uint64_t maxBytes, const FetchProgress& progress,
                       std::string* body, std::string* error)>;

// Empty when url may name a catalog; else why not, for the user.
std::string CatalogUrlRefusal(const std::string& url);
// "https://host:port" of an http(s) URL, lower case, the port always
// given; empty when url is not one. Redirects stay on the same origin.
std::string UrlOrigin(const std::string& url);
// Whether url is http to a loopback address (127.0.0.0/8, [::1], localhost).
bool IsLoopbackHttp(const std::string& url);
// The URL of name in the folder that catalogUrl's file lies in.
std::string UrlBeside(const std::string& catalogUrl, const std::string& name);

// fetch for network URLs, and file:// URLs read as a regular file (never a
// FIFO or device), bounded by maxBytes all the same.
Fetcher WithFileUrls(Fetcher network);

struct LoadedCatalog {
  std::string url;  // of catalog.json itself
  Catalog catalog;
  CatalogSignature signature;
};

// Fetches url (its catalog.json when it ends in '/') and its .minisig,
// checks the signature with keys and refuses a serial lower than the last
// one accepted from that key in stateFolder; keeps the new serial there.
// False with *error, a whole sentence.
bool LoadCatalog(const std::string& url, const Fetcher& fetch, const std::vector<TrustedKey>& keys,
                 const std::string& stateFolder, LoadedCatalog* out, std::string* error);

// The image and its .minisig in cacheFolder, named by the image's SHA-256
// (taken from there when the cached copy still has it, else downloaded):
// its size and SHA-256 checked over the bytes in memory before they are
// kept, then its signature with keys. *path: the cached image. False with
// *error, a whole sentence; nothing is kept then.
bool FetchCatalogImage(const LoadedCatalog& catalog, const CatalogImage& image,
                       const Fetcher& fetch, const std::vector<TrustedKey>& keys,
                       const std::string& cacheFolder, const FetchProgress& progress,
                       std::string* path, std::string* error);
