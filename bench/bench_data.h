// The benchmark suite's boards: sighting files, free-form files, inbound
// packets, queries and the drop and configuration files the programs start on,
// all made here from a fixed seed so every run measures the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {

// Extra words for the comment of fixed record n (0-based), or "".
using PlantFn = std::function<std::string(int64_t n)>;

// Writes `count` varied 207-byte records to path in 1 MiB writes; true on success.
bool WriteSightings(const std::string& path, int64_t count, const PlantFn& plant = nullptr);
// Writes the records of path one to a line (each followed by LF); true on success.
bool WriteSightingLines(const std::string& from, const std::string& to);
// Writes the QuickScan rows of path, one CR LF line each, as a caller's screen
// would get them without colours or pages; true on success.
bool WriteQuickScanRows(const std::string& from, const std::string& to);
// Writes `count` free-form records of four answered questions each; plant
// gives extra words for the last answer of record n.
bool WriteFreeForm(const std::string& path, int64_t count, const PlantFn& plant = nullptr);
// Writes one FTS-0001 packet from 1:2/3 to 1:2/4 holding `count` FIXED record
// messages of the echo area UFO; true on success.
bool WritePacket(const std::string& path, int64_t count);

// Writes door.cfg, DOOR.SYS and main.asc for a local caller in dir.
bool WriteDoorFiles(const std::string& dir);
// Writes echo.cfg for kxharvest in dir, with inbound directory `inbound`.
bool WriteEchoConfig(const std::string& dir, const std::string& inbound);
// Writes MAIL.CFG and node.dat for kxanswer in dir (data path dir).
bool WriteMailConfig(const std::string& dir, const std::string& net, const std::string& inbound);
// The key of query i: it occurs in nothing but the records planted with it.
std::string QueryKey(int i);
// Writes `count` inbound query files Q00000.UQU... into dir, one per QueryKey.
bool WriteQueries(const std::string& dir, int count);

}  // namespace kx
