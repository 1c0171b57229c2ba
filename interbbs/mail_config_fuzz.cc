// Fuzzes MAIL.CFG and node.dat: the same random bytes read as both files (and
// as the door's five MAIL.CFG lines), every address read checked to fit, and
// the input-item splitter and the wildcard matcher on random text.
#include <string>
#include <vector>

#include "interbbs/exchange.h"
#include "interbbs/mail_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kx::fuzz::WriteFile("MAIL.CFG", bytes);
  kx::fuzz::WriteFile("node.dat", bytes);

  kx::Loaded<kx::MailConfig> config = kx::ReadMailConfig("MAIL.CFG");
  if (config.value.has_value() == !config.error.empty()) abort();
  if (config.value) {
    if (!kx::AddressNumbers(config.value->ownAddress)) abort();
    if (config.value->dataPath.empty() || config.value->netmailPath.empty() || config.value->inboundPath.empty())
      abort();
    (void)kx::DisplayAddress(config.value->ownAddress);
  }
  kx::Loaded<std::vector<kx::FidoAddress>> nodes = kx::ReadNodeList("node.dat");
  if (nodes.value.has_value() == !nodes.error.empty()) abort();
  if (nodes.value) {
    for (const kx::FidoAddress& a : *nodes.value) {
      std::optional<kx::NetNumbers> n = kx::AddressNumbers(a);
      if (!n) abort();
      if (kx::AddressNumbers(kx::AddressFromNumbers(*n)) != n) abort();
    }
  }
  (void)kx::ReadMailConfigDoorLines("MAIL.CFG");

  std::vector<std::string> items = kx::InputItems(bytes);
  for (const std::string& item : items) (void)kx::AddressNumber(item);
  size_t half = size / 2;
  (void)kx::WildcardMatch(bytes.substr(0, half), bytes.substr(half));
  return 0;
}
