// Helpers for the batch programs' private files and trees: plain-file tests
// that never follow a link, bounded reads, one-step replaces, tree removal,
// lock waits and kernel copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"

namespace kx {

// Copies len bytes of in from in_at to out at out_at, in the kernel where it
// can; false (errno set) on failure, EIO when in is shorter than that.
bool CopyFileRange(int in, int64_t in_at, int64_t len, int out, int64_t out_at);
// Syncs a directory, so a rename or unlink in it survives a power cut.
bool SyncDirectory(const std::string& dir);
// Whether the path is a plain file, never following a link.
bool IsPlainFile(const std::string& path);
// Whether the path is a directory, never following a link.
bool IsDirectory(const std::string& path);
// The names of the plain files at the top of dir that keep passes, sorted;
// when dir cannot be read, none, with *error (when given) set to errno, and
// 0 otherwise.
std::vector<std::string> PlainFilesIn(const std::string& dir, const std::function<bool(const std::string&)>& keep,
                                      int* error = nullptr);
// A plain file's bytes, never through a link, at most max_bytes; nullopt with
// why set on failure.
std::optional<std::string> ReadPlain(const std::string& path, size_t max_bytes, std::string* why);
// The SHA-256 of a plain file's bytes, read a block at a time and never
// through a link; nullopt with why set when it cannot be read.
std::optional<Digest> FileDigest(const std::string& path, std::string* why);
// Replaces a small private file in one step through path + ".new": a stop
// leaves the old contents or the new. False (errno set) on failure.
bool WriteAtomic(const std::string& path, std::string_view bytes);
// Removes a tree without following links, making unreadable directories
// readable first (an unpacked archive may have made them so).
void RemoveTree(const std::string& path);
// Takes an exclusive flock on fd, waiting in poll() up to timeout_ms; false on
// timeout or error.
bool WaitLock(int fd, int timeout_ms);

}  // namespace kx
