#include "common/applied_store.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/append_batch.h"
#include "common/batch_journal.h"
#include "common/files.h"

namespace kx {
namespace {

constexpr std::string_view kMagic("KXSTORE2\0\0\0\0\0\0\0\0", 16);
constexpr std::string_view kOldMagic("KXSTORE1\0\0\0\0\0\0\0\0", 16);
constexpr int64_t kDaySeconds = 86400;

uint64_t LeU(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void PutLeU(char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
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

// The form of a store's bytes: its entry size, 0 when not a store.
size_t EntryBytesOf(std::string_view bytes) {
  if (bytes.size() < AppliedStore::kHeaderBytes) return 0;
  if (bytes.substr(0, AppliedStore::kHeaderBytes) == kMagic) return AppliedStore::kEntryBytes;
  if (bytes.substr(0, AppliedStore::kHeaderBytes) == kOldMagic) return AppliedStore::kOldEntryBytes;
  return 0;
}

// An entry of either form, as the current form's 32 bytes.
std::string CurrentEntry(const char* e, size_t size) {
  std::string b(AppliedStore::kEntryBytes, '\0');
  if (size == AppliedStore::kEntryBytes) {
    b.assign(e, size);
    return b;
  }
  memcpy(b.data(), e, 15);
  b[16] = e[32];
  uint64_t when = LeU(e + 40, 8);
  PutLeU(b.data() + 20, std::min<uint64_t>(when, UINT32_MAX), 4);
  memcpy(b.data() + 24, e + 48, 8);
  return b;
}

// The bytes of a store in the current form.
std::string CurrentForm(std::string_view bytes, size_t size) {
  std::string out(kMagic);
  for (size_t at = AppliedStore::kHeaderBytes; at + size <= bytes.size(); at += size)
    out += CurrentEntry(bytes.data() + at, size);
  return out;
}

}  // namespace

size_t AppliedStore::KeyHash::operator()(const Key& k) const {
  size_t h;
  memcpy(&h, k.data(), sizeof h);  // the digest's bytes are spread evenly already
  return h;
}

namespace {

// Two keys compared as two words each (a call to memcmp costs more than the compare).
bool SameKey(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b) {
  uint64_t x[2], y[2];
  memcpy(x, a.data(), 16);
  memcpy(y, b.data(), 16);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// The order of the sorted keys: any fixed order will do, so words, not bytes.
bool KeyLess(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b) {
  uint64_t x[2], y[2];
  memcpy(x, a.data(), 16);
  memcpy(y, b.data(), 16);
  return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
}

bool EmptyKey(const std::array<unsigned char, 16>& a) {
  uint64_t x[2];
  memcpy(x, a.data(), 16);
  return (x[0] | x[1]) == 0;
}

}  // namespace

size_t AppliedStore::KeySet::Slot(const Key& k) const {
  const size_t mask = slots_.size() - 1;
  size_t i = KeyHash()(k) & mask;
  while (!EmptyKey(slots_[i]) && !SameKey(slots_[i], k)) i = (i + 1) & mask;
  return i;
}

bool AppliedStore::KeySet::Contains(const Key& k) const {
  return !slots_.empty() && SameKey(slots_[Slot(k)], k);
}

void AppliedStore::KeySet::Reserve(size_t n) {
  if ((used_ + n) * 2 <= slots_.size()) return;
  size_t size = std::max<size_t>(64, slots_.size());
  while ((used_ + n) * 2 > size) size *= 2;
  std::vector<Key> old = std::move(slots_);
  slots_.assign(size, Key{});
  used_ = 0;
  for (const Key& o : old)
    if (!EmptyKey(o)) {
      slots_[Slot(o)] = o;
      ++used_;
    }
}

void AppliedStore::KeySet::Insert(const Key& k) {
  if ((used_ + 1) * 2 > slots_.size()) Reserve(std::max<size_t>(used_ + 1, 32));
  Key& slot = slots_[Slot(k)];
  if (EmptyKey(slot)) {
    slot = k;
    ++used_;
  }
}

bool AppliedStore::KeySet::InsertNew(const Key& k) {
  Key& slot = slots_[Slot(k)];
  if (!EmptyKey(slot)) return false;
  slot = k;
  ++used_;
  return true;
}

void AppliedStore::KeySet::Prefetch(const Key& k) const {
  __builtin_prefetch(&slots_[KeyHash()(k) & (slots_.size() - 1)]);
}

void AppliedStore::Reserve(size_t n) {
  FoldCommitted();
  if (pending_.capacity() < pending_.size() + n) pending_.reserve(std::max(pending_.size() + n, 2 * pending_.capacity()));
  added_.Reserve(n);
}

std::vector<AppliedStore::Key> AppliedStore::KeySet::Keys() const {
  std::vector<Key> keys;
  keys.reserve(used_);
  for (const Key& k : slots_)
    if (!EmptyKey(k)) keys.push_back(k);
  return keys;
}

AppliedStore::KeyArray::~KeyArray() {
  if (data_) munmap(data_, capacity_ * sizeof(Key));
}

void AppliedStore::KeyArray::reserve(size_t n) {
  if (n <= capacity_) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A half again at a time; pages never touched take no memory.
  size_t want = std::max(n, capacity_ + capacity_ / 2);
  size_t bytes = (want * sizeof(Key) + page - 1) / page * page;
  void* p = data_ ? mremap(data_, capacity_ * sizeof(Key), bytes, MREMAP_MAYMOVE)
                  : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<Key*>(p);
  capacity_ = bytes / sizeof(Key);
}

void AppliedStore::KeyArray::resize(size_t n) {
  reserve(n);
  if (n > size_) std::fill(data_ + size_, data_ + n, Key{});
  size_ = n;
}

void AppliedStore::KeyArray::push_back(const Key& k) {
  if (size_ == capacity_) reserve(size_ + 1);
  data_[size_++] = k;
}

void AppliedStore::KeySet::Clear() {
  slots_.clear();
  used_ = 0;
}

AppliedStore::AppliedStore(std::string data_dir, std::function<std::time_t()> now)
    : dir_(std::move(data_dir)), now_(std::move(now)) {}

std::string AppliedStore::path() const { return dir_ == "." ? kAppliedStoreName : dir_ + "/" + kAppliedStoreName; }

AppliedStore::Key AppliedStore::KeyOf(AppliedKind kind, const Digest& d) {
  Key k;
  memcpy(k.data(), d.data(), 15);
  k[15] = static_cast<unsigned char>(kind);
  return k;
}

void AppliedStore::Encode(const Entry& e, char* b) {
  memset(b, 0, kEntryBytes);
  memcpy(b, e.key.data(), 15);
  b[16] = static_cast<char>(e.key[15]);
  const uint32_t when = static_cast<uint32_t>(std::min<uint64_t>(e.when, UINT32_MAX));
  PutLeU(b + 20, when, 4);
  PutLeU(b + 24, e.value, 8);
}

void AppliedStore::EncodePending(std::string* out) const {
  const size_t at = out->size();
  // Written in place: one allocation for all of them.
  out->resize(at + pending_.size() * kEntryBytes);
  char* b = out->data() + at;
  for (const Entry& e : pending_) {
    Encode(e, b);
    b += kEntryBytes;
  }
}

void AppliedStore::NoteValue(const Key& k, uint64_t value) {
  if (value != 0)
    values_[k] = value;
  else if (!values_.empty())
    values_.erase(k);
}

bool AppliedStore::Load() {
  LockSet locks(dir_, {kAppliedStoreName});
  if (!locks.ok()) {
    error_ = locks.error();
    return false;
  }
  const int fd = locks.fd(kAppliedStoreName);
  auto unreadable = [&] {
    error_ = "cannot read " + path() + ": " + std::strerror(errno);
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return unreadable();
  const size_t length = static_cast<size_t>(st.st_size);
  char head[kHeaderBytes];
  const size_t got = std::min(length, sizeof head);
  if (pread(fd, head, got, 0) != static_cast<ssize_t>(got)) return unreadable();
  const size_t size = EntryBytesOf(std::string_view(head, got));
  if (length > 0 && size == 0) {
    error_ = path() + " is not an applied store (its first bytes are wrong)";
    errno = EBADMSG;
    return false;
  }
  read_.clear();
  added_.Clear();
  fold_due_ = false;
  values_.clear();
  const size_t count = size == 0 ? 0 : (length - kHeaderBytes) / size;
  read_.reserve(count);
  // Read a block at a time, so a run holds the keys alone.
  constexpr size_t kBlockEntries = 32768;
  std::string block;
  for (size_t first = 0; first < count; first += kBlockEntries) {
    const size_t n = std::min(kBlockEntries, count - first);
    block.resize(n * size);
    if (pread(fd, block.data(), block.size(), static_cast<off_t>(kHeaderBytes + first * size)) !=
        static_cast<ssize_t>(block.size()))
      return unreadable();
    for (size_t i = 0; i < n; ++i) {
      const char* e = block.data() + i * size;
      Key k;
      memcpy(k.data(), e, 15);
      k[15] = static_cast<unsigned char>(e[size == kEntryBytes ? 16 : 32]);
      read_.push_back(k);
      NoteValue(k, LeU(e + (size == kEntryBytes ? 24 : 48), 8));
    }
  }
  std::sort(read_.begin(), read_.end(), KeyLess);
  for (const Entry& e : pending_) {
    added_.Insert(e.key);
    NoteValue(e.key, e.value);
  }
  return true;
}

bool AppliedStore::Known(const Key& k) const {
  return added_.Contains(k) || std::binary_search(read_.begin(), read_.end(), k, KeyLess);
}

bool AppliedStore::Contains(AppliedKind kind, const Digest& d) const { return Known(KeyOf(kind, d)); }

std::optional<uint64_t> AppliedStore::Value(AppliedKind kind, const Digest& d) const {
  Key k = KeyOf(kind, d);
  if (!Known(k)) return std::nullopt;
  auto it = values_.find(k);
  return it == values_.end() ? 0 : it->second;
}

void AppliedStore::Add(AppliedKind kind, const Digest& d, uint64_t value) {
  FoldCommitted();
  std::time_t t = now_();
  Key k = KeyOf(kind, d);
  pending_.push_back({k, t < 0 ? 0 : static_cast<uint64_t>(t), value});
  added_.Insert(k);
  NoteValue(k, value);
}

std::vector<bool> AppliedStore::AddNew(AppliedKind kind, const std::vector<Digest>& ds) {
  std::vector<bool> fresh(ds.size());
  if (ds.empty()) return fresh;
  Reserve(ds.size());
  const std::time_t t = now_();
  const uint64_t when = t < 0 ? 0 : static_cast<uint64_t>(t);
  // The set's slots are far apart in memory: each is asked for some keys
  // ahead, so that the misses overlap instead of following each other.
  constexpr size_t kAhead = 12;
  for (size_t i = 0; i < ds.size() && i < kAhead; ++i) added_.Prefetch(KeyOf(kind, ds[i]));
  for (size_t i = 0; i < ds.size(); ++i) {
    if (i + kAhead < ds.size()) added_.Prefetch(KeyOf(kind, ds[i + kAhead]));
    const Key k = KeyOf(kind, ds[i]);
    if (std::binary_search(read_.begin(), read_.end(), k, KeyLess) || !added_.InsertNew(k)) continue;
    pending_.push_back({k, when, 0});
    if (!values_.empty()) values_.erase(k);
    fresh[i] = true;
  }
  return fresh;
}

bool AppliedStore::Commit() {
  std::string why;
  if (CommitBatches({}, this, &why)) return true;
  error_ = why;
  return false;
}

std::optional<std::string> AppliedStore::PrepareAppend(LockSet& locks, int64_t* at) {
  const int fd = locks.fd(kAppliedStoreName);
  std::string out;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  const uint64_t now = static_cast<uint64_t>(std::max<std::time_t>(now_(), 0));
  const uint64_t oldest = now > kMaxAgeDays * kDaySeconds ? now - kMaxAgeDays * kDaySeconds : 0;
  const uint64_t floor = now > kKeepDays * kDaySeconds ? now - kKeepDays * kDaySeconds : 0;
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kHeaderBytes) {
    // A new (or never finished) store starts with its header.
    std::string head(size, '\0');
    if (size > 0 && pread(fd, head.data(), size, 0) != static_cast<ssize_t>(size)) return std::nullopt;
    if (kMagic.substr(0, size) != head) {
      errno = EBADMSG;
      return std::nullopt;
    }
    *at = 0;
    out.assign(kMagic);
    EncodePending(&out);
    return out;
  }
  // Most changes only append: the file is read whole only when its oldest
  // entry may be past a limit, when it has too many or is of the earlier form.
  char first[kHeaderBytes + kEntryBytes];
  const size_t head = std::min(size, sizeof first);
  if (pread(fd, first, head, 0) != static_cast<ssize_t>(head)) return std::nullopt;
  const std::string_view magic(first, kHeaderBytes);
  if (magic != kMagic && magic != kOldMagic) {
    errno = EBADMSG;
    return std::nullopt;
  }
  size_t count = (size - kHeaderBytes) / kEntryBytes;
  const bool young = count == 0 || LeU(first + kHeaderBytes + 20, 4) >= oldest;
  if (magic == kMagic && young && count + pending_.size() <= kMaxEntries) {
    *at = static_cast<int64_t>(kHeaderBytes + count * kEntryBytes);
  } else {
    std::string bytes;
    if (!ReadAll(fd, &bytes)) return std::nullopt;
    if (magic == kOldMagic) {
      // Rewritten whole through the journal: a stop anywhere is finished by
      // whoever takes the lock next, and no entry is lost.
      bytes = CurrentForm(bytes, kOldEntryBytes);
      int mem = memfd_create("kxstore", MFD_CLOEXEC);
      JournalEntry put;
      put.kind = JournalEntry::Kind::kPut;
      put.name = kAppliedStoreName;
      put.bytes = put.length = static_cast<int64_t>(bytes.size());
      put.sourceFd = mem;
      bool ok = mem >= 0 && PWriteAllFd(mem, bytes, 0) && locks.BeginChange({put});
      int saved = errno;
      if (mem >= 0) close(mem);
      if (!ok) {
        errno = saved;
        return std::nullopt;
      }
      if (!(PWriteAllFd(fd, bytes, 0) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
            fdatasync(fd) == 0 && locks.EndChange())) {
        saved = errno;
        locks.Undo();
        errno = saved;
        return std::nullopt;
      }
    }
    count = (bytes.size() - kHeaderBytes) / kEntryBytes;
    // The limits, counting the entries about to be added, which always stay.
    size_t excess = count + pending_.size() > kMaxEntries ? count + pending_.size() - kMaxEntries : 0;
    std::string kept;
    kept.reserve(count * kEntryBytes);
    for (size_t i = 0; i < count; ++i) {
      const char* e = bytes.data() + kHeaderBytes + i * kEntryBytes;
      const uint64_t when = LeU(e + 20, 4);
      if (when < oldest) continue;
      if (excess > 0 && when < floor) {
        --excess;
        continue;
      }
      kept.append(e, kEntryBytes);
    }
    if (kept.size() < count * kEntryBytes) {
      // Entries move down in order, so a stop half way leaves some twice, none lost.
      if (!PWriteAllFd(fd, kept, kHeaderBytes) || ftruncate(fd, static_cast<off_t>(kHeaderBytes + kept.size())) != 0 ||
          fdatasync(fd) != 0)
        return std::nullopt;
    }
    *at = static_cast<int64_t>(kHeaderBytes + kept.size());
  }
  EncodePending(&out);
  return out;
}

void AppliedStore::Committed() {
  // What was added is read now (the next run reads it from the file); its
  // keys join the sorted array before anything more is added, so that a run
  // that ends at its commit never sorts them.
  pending_.clear();
  fold_due_ = true;
}

void AppliedStore::FoldCommitted() {
  if (!fold_due_) return;
  fold_due_ = false;
  std::vector<Key> added = added_.Keys();
  added_.Clear();
  if (added.empty()) return;
  // Merged in from the array's end.
  std::sort(added.begin(), added.end(), KeyLess);
  size_t i = read_.size(), j = added.size(), k = i + j;
  read_.resize(k);
  Key* keys = read_.begin();
  while (j > 0) keys[--k] = i > 0 && KeyLess(added[j - 1], keys[i - 1]) ? keys[--i] : added[--j];
}

}  // namespace kx
