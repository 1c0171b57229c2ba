#include "common/applied_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/append_batch.h"
#include "common/batch_journal.h"
#include "common/files.h"

namespace kx {
namespace {

constexpr std::string_view kMagic("KXSTORE1\0\0\0\0\0\0\0\0", 16);
constexpr int64_t kDaySeconds = 86400;

uint64_t LeU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void PutLeU64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}

// Reads the whole file of fd; false with errno set.
bool ReadAll(int fd, std::string* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return true;
}

}  // namespace

AppliedStore::AppliedStore(std::string data_dir, std::function<std::time_t()> now)
    : dir_(std::move(data_dir)), now_(std::move(now)) {}

std::string AppliedStore::path() const { return dir_ == "." ? kAppliedStoreName : dir_ + "/" + kAppliedStoreName; }

std::string AppliedStore::Key(AppliedKind kind, const Digest& d) {
  std::string k(reinterpret_cast<const char*>(d.data()), d.size());
  k += static_cast<char>(kind);
  return k;
}

std::string AppliedStore::Encode(const Entry& e) {
  std::string b(kEntryBytes, '\0');
  memcpy(b.data(), e.digest.data(), e.digest.size());
  b[32] = static_cast<char>(e.kind);
  PutLeU64(b.data() + 40, e.when);
  PutLeU64(b.data() + 48, e.value);
  return b;
}

bool AppliedStore::Load() {
  LockSet locks(dir_, {kAppliedStoreName});
  if (!locks.ok()) {
    error_ = locks.error();
    return false;
  }
  std::string bytes;
  if (!ReadAll(locks.fd(kAppliedStoreName), &bytes)) {
    error_ = "cannot read " + path() + ": " + std::strerror(errno);
    return false;
  }
  if (!bytes.empty() && (bytes.size() < kHeaderBytes || bytes.compare(0, kHeaderBytes, kMagic) != 0)) {
    error_ = path() + " is not an applied store (its first bytes are wrong)";
    errno = EBADMSG;
    return false;
  }
  known_.clear();
  for (size_t at = kHeaderBytes; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
    Digest d;
    memcpy(d.data(), bytes.data() + at, d.size());
    known_[Key(static_cast<AppliedKind>(bytes[at + 32]), d)] = LeU64(bytes.data() + at + 48);
  }
  for (const Entry& e : pending_) known_[Key(static_cast<AppliedKind>(e.kind), e.digest)] = e.value;
  return true;
}

bool AppliedStore::Contains(AppliedKind kind, const Digest& d) const { return known_.count(Key(kind, d)) > 0; }

std::optional<uint64_t> AppliedStore::Value(AppliedKind kind, const Digest& d) const {
  auto it = known_.find(Key(kind, d));
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

void AppliedStore::Add(AppliedKind kind, const Digest& d, uint64_t value) {
  std::time_t t = now_();
  pending_.push_back({d, static_cast<uint8_t>(kind), t < 0 ? 0 : static_cast<uint64_t>(t), value});
  known_[Key(kind, d)] = value;
}

bool AppliedStore::Commit() {
  std::string why;
  if (CommitBatches({}, this, &why)) return true;
  error_ = why;
  return false;
}

std::optional<std::string> AppliedStore::PrepareAppend(int fd, int64_t* at) {
  std::string bytes;
  if (!ReadAll(fd, &bytes)) return std::nullopt;
  std::string out;
  if (bytes.size() < kHeaderBytes) {
    // A new (or never finished) store starts with its header.
    if (!bytes.empty() && std::string_view(kMagic).substr(0, bytes.size()) != bytes) {
      errno = EBADMSG;
      return std::nullopt;
    }
    *at = 0;
    out.assign(kMagic);
  } else {
    if (bytes.compare(0, kHeaderBytes, kMagic) != 0) {
      errno = EBADMSG;
      return std::nullopt;
    }
    size_t count = (bytes.size() - kHeaderBytes) / kEntryBytes;
    // The limits, counting the entries about to be added.
    const uint64_t now = static_cast<uint64_t>(std::max<std::time_t>(now_(), 0));
    const uint64_t oldest = now > kMaxAgeDays * kDaySeconds ? now - kMaxAgeDays * kDaySeconds : 0;
    const size_t room = pending_.size() >= kMaxEntries ? 0 : kMaxEntries - pending_.size();
    size_t first = count > room ? count - room : 0;
    std::string kept;
    for (size_t i = first; i < count; ++i) {
      const char* e = bytes.data() + kHeaderBytes + i * kEntryBytes;
      if (LeU64(e + 40) >= oldest) kept.append(e, kEntryBytes);
    }
    if (kept.size() < count * kEntryBytes) {
      // Entries move down in order, so a stop half way leaves some twice, none lost.
      if (!PWriteAllFd(fd, kept, kHeaderBytes) || ftruncate(fd, static_cast<off_t>(kHeaderBytes + kept.size())) != 0 ||
          fdatasync(fd) != 0)
        return std::nullopt;
    }
    *at = static_cast<int64_t>(kHeaderBytes + kept.size());
  }
  for (const Entry& e : pending_) out += Encode(e);
  return out;
}

void AppliedStore::Committed() { pending_.clear(); }

}  // namespace kx
