// What the batch programs read from the data directory to take part in the
// InterBBS network: MAIL.CFG (this board's address and three directories),
// node.dat (the boards to send to) and directory listings by wildcard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// A FidoNet address as four texts, kept exactly as read.
struct FidoAddress {
  std::string zone, net, node, point;
  bool operator==(const FidoAddress&) const = default;
};

// zone:net/node.point; the point is always shown, also 0.
std::string DisplayAddress(const FidoAddress& a);

// The header numbers of an address, each a 16-bit signed integer.
struct NetNumbers {
  int16_t zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const NetNumbers&) const = default;
};

// A text's leading decimal number (blanks skipped, a fraction rounded, 0 when
// there is none) as a 16-bit number; nullopt when it does not fit.
std::optional<int16_t> AddressNumber(std::string_view text);
// All four numbers of an address; nullopt when any of them does not fit.
std::optional<NetNumbers> AddressNumbers(const FidoAddress& a);
// The address written from its numbers ("1", "234", "56", "0").
FidoAddress AddressFromNumbers(const NetNumbers& n);

// The eight values of MAIL.CFG. The three directories are Linux paths with
// any trailing "/" taken off ("/" itself stays "/").
struct MailConfig {
  std::string comment;      // value 1, not used
  FidoAddress ownAddress;   // values 2-5
  std::string dataPath;     // value 6: the door's data directory
  std::string netmailPath;  // value 7: the mailer's *.msg directory
  std::string inboundPath;  // value 8: where received files land
};

// The input items of a text file: each line split at commas, leading blanks
// skipped, trailing blanks kept; an item that begins with a double quote is
// taken up to the closing quote (commas inside it stay), and what follows the
// closing quote up to the next comma is dropped.
std::vector<std::string> InputItems(std::string_view text);

// A configuration file read, or why it could not be.
template <typename T>
struct Loaded {
  std::optional<T> value;
  std::string error;  // one line for the console when value is empty
};

// Reads MAIL.CFG (found without regard to case) at path: its first eight input
// items. Fails when the file is missing, has fewer than eight values, holds an
// address number that does not fit 16 bits, or names an empty directory.
Loaded<MailConfig> ReadMailConfig(std::string_view path);

// Reads node.dat at path: groups of four whole lines (zone, net, node, point),
// one board each, in file order. Empty lines at the very end are ignored.
// Fails when the file is missing, its line count is not a multiple of four, or
// a number does not fit 16 bits.
Loaded<std::vector<FidoAddress>> ReadNodeList(std::string_view path);

// True when name matches the wildcard pattern ("*" any run, "?" one
// character), without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names of the plain files in dir (not directories, links, devices or
// names starting with ".") that match pattern, in directory order; empty when
// dir cannot be read.
std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern);

// True when name is a file received with the extension: anything + extension,
// or what binkd stores when that name is taken in its inbound, anything +
// extension + "." + a decimal number ("A.UFO", "A.UFO.1", "A.ufo.12"; not
// "A.UFO.BAD"). Case is ignored.
bool IsReceivedName(std::string_view name, std::string_view extension);
// The plain files of dir that IsReceivedName takes, in directory order.
std::vector<std::string> ListReceived(const std::string& dir, std::string_view extension);
// The name without binkd's ".N" ("A.UEP.1" gives "A.UEP"; "A.UEP" stays).
std::string WithoutBinkdNumber(std::string_view name);

// dir + "/" + name; name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace kx
