// File helpers: names found without regard to case (as 8.3 names always were),
// text files read with any line end, and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The mode a data file is created with (the databases, the queues, the
// exports, PORTICO.ERR, the outbound's files, the message bases): the umask
// cuts it, so a board whose users share a group (umask 002 on a setgid data
// directory) gets files the whole group can write. The group comes from the
// directory.
inline constexpr mode_t kDataFileMode = 0666;
// The mode of what only the running program uses, whatever the umask: run
// locks, scratch files and trees, the spy's socket and log.
inline constexpr mode_t kPrivateFileMode = 0600;
// The process's umask, read without changing it (so other threads never create
// a file under a different one).
mode_t CurrentUmask();

// The path as it exists on disk: "\" becomes "/", and each component that does
// not exist as written is matched against its directory without regard to case.
// When nothing matches, the path is returned with "\" turned into "/".
std::string ResolvePath(std::string_view path);
// True when the resolved path is an existing plain file.
bool PlainFileExists(std::string_view path);
// Why a directory the sysop named (resolved; a link to a directory counts)
// cannot be read as one, for an error message ("/in does not exist"); empty
// when it is a directory.
std::string DirectoryProblem(std::string_view path);

// Whole contents of a file (resolved without regard to case); nullopt when it
// cannot be opened. At most max_bytes are read.
std::optional<std::string> ReadFileBytes(std::string_view path, size_t max_bytes = 64u << 20);
// Splits text into lines at CR LF, a lone LF or a lone CR; a final line end adds no line.
std::vector<std::string> SplitLines(std::string_view text);
// The lines of a text file, at most max_lines; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> ReadTextLines(std::string_view path, size_t max_lines = SIZE_MAX);
// Writes every byte to fd, retrying on EINTR; false (errno set) on failure.
bool WriteAllFd(int fd, std::string_view bytes);
// Writes every byte to fd at offset, retrying on EINTR; false (errno set) on
// failure (a write that makes no progress is ENOSPC).
bool PWriteAllFd(int fd, std::string_view bytes, int64_t offset);
// Replaces the file's contents with the bytes; false (errno set) on failure.
bool WriteFileBytes(std::string_view path, std::string_view bytes);
// Appends the bytes to the file, creating it; false (errno set) on failure.
bool AppendFileBytes(std::string_view path, std::string_view bytes);
// Replaces the file's contents through a private copy in its directory renamed
// over it (keeping the old file's permission bits; a new file gets
// kDataFileMode cut by the umask), so a failed write leaves the old contents whole; a symbolic link is written through in place instead.
// False (errno set) on failure.
bool ReplaceFileBytes(std::string_view path, std::string_view bytes);

// The directory part of a path ("." when it has none).
std::string DirOf(const std::string& path);
// The last component of a path.
std::string BaseOf(const std::string& path);
}  // namespace kx
