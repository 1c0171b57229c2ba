// The harvest run: opens the echomail bundles waiting in the inbound
// directory, reads the packets in them (and the loose ones in the data
// directory) and tosses their record messages into ufo.dat and fufo.dat.
//
// Bundles come from the network and are treated as hostile: each is extracted
// by its archiver into an empty directory of a private scratch tree outside
// the data directory, and only the plain *.PKT files found at its top are
// taken; whatever else it held is thrown away with the scratch tree. Bundles
// themselves are never moved or deleted (the echomail processor gets them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/archiver.h"
#include "harvester/batch_screen.h"

namespace kx {

// The banner title.
inline constexpr std::string_view kHarvestTitle = "Varnly's KESTRIX EchoMail TO Data Version 1.0";

// The weekday bundle patterns, searched in this order.
inline constexpr const char* kBundlePatterns[7] = {"*.MO?", "*.TU?", "*.WE?", "*.TH?",
                                                   "*.FR?", "*.SA?", "*.SU?"};

// An archive kind recognised by its first bytes.
struct BundleKind {
  const char* kind;      // "ZIP", "LHA", ... for messages
  const char* archiver;  // the archiver table's name for its extractor
  const char* verb;      // the screen text before the path, "Unzipping "
};

// The kind of a bundle from its first bytes (at most 30 are looked at), tested
// in this order: 0x1A or 0xFE first (ARC/PAK), "PK" 3 4 (ZIP), "-lh" at byte 3
// (LHA), "ZOO" (ZOO), 0x60 0xEA (ARJ), "HLSQZ" (SQZ); nullptr when none matches.
const BundleKind* DetectBundle(std::string_view head);

// Where a run works.
struct HarvestOptions {
  // The data directory: ufo.dat, fufo.dat and the loose *.PKT files.
  std::string dataDir = ".";
  // Parent of the private scratch tree; empty: $TMPDIR, else /tmp.
  std::string scratchParent;
  // The extractors (ArchiverTable::Load of the data directory by default).
  const ArchiverTable* archivers = nullptr;
};

// One run with the configuration file at config_path. Returns the exit status:
// 0 done, 1 the configuration or a bundle could not be read (nothing tossed),
// 2 some record could not be stored (its loose packet is kept).
int RunHarvest(const std::string& config_path, BatchScreen& screen, const HarvestOptions& options = {});

}  // namespace kx
