/*
 * Emulates Win32 reserve and commit on anonymous private mappings, keeping a page-by-page record
 * beside what the kernel knows. A reservation is an inaccessible mapping entered in one
 * process-wide map under its base address. Committing, protecting and decommitting first look the
 * range up there, then change the mapping, then update the record, so a range that crosses out of
 * its reservation is refused. The helpers take no lock themselves: the public calls hold the map's
 * mutex from lookup to update.
 */
#include "platform/Memory.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One reservation: its size and the protection of each page (0 while only reserved).
struct TRegion {
  std::size_t Size;
  // Holds the Win32 value as the caller passed it, PAGE_NOCACHE included. PAGE_NOACCESS is 1, so a
  // page committed without access stays distinct from a merely reserved one.
  std::vector<DWORD> PageProtect;
};

struct TRegions {
  std::mutex Lock;
  std::map<std::uintptr_t, TRegion> ByBase;
};

TRegions& Regions() {
  static TRegions regions;
  return regions;
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Returns false, leaving Prot untouched, for zero or a combination of protections. The write-copy
// forms map to plain writing because the mappings are private already.
bool ToProt(DWORD Protect, int& Prot) {
  switch (Protect & ~PAGE_NOCACHE) {
    case PAGE_NOACCESS: Prot = PROT_NONE; return true;
    case PAGE_READONLY: Prot = PROT_READ; return true;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: Prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: Prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: Prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: Prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// The region holding [Begin, End), or null.
TRegion* FindRegion(std::uintptr_t Begin, std::uintptr_t End, std::uintptr_t& Base) {
  auto& map = Regions().ByBase;
  // upper_bound finds the first base above Begin, so the entry before it is the only candidate.
  // With bases 0x10000 (size 0x4000) and 0x20000, Begin 0x12000 steps back to 0x10000, and End may
  // reach 0x14000 at most. A range over two adjoining reservations gives null.
  auto it = map.upper_bound(Begin);
  if (it == map.begin()) return nullptr;
  --it;
  if (End > it->first + it->second.Size) return nullptr;
  Base = it->first;
  return &it->second;
}

void* Fail(DWORD Code) {
  SetLastError(Code);
  return nullptr;
}

}  // namespace

std::size_t VirtualPageSize() { return PageSize(); }

void* VirtualAlloc(void* Address, std::size_t Size, DWORD AllocationType, DWORD Protect) {
  const std::size_t page = PageSize();
  int prot = 0;
  if (Size == 0 || !ToProt(Protect, prot) || !(AllocationType & (MEM_COMMIT | MEM_RESERVE)))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(Regions().Lock);
  // Keeps the rounding below from wrapping around. The first test also ensures that the
  // subtraction in the second cannot underflow.
  if (Size > SIZE_MAX - 2 * page || reinterpret_cast<std::uintptr_t>(Address) > UINTPTR_MAX - Size - 2 * page)
    return Fail(ERROR_INVALID_PARAMETER);
  // Rounds outward to whole pages: with 4096-byte pages, address 0x10010 and size 0x1000 give
  // 0x10000 to 0x12000, two pages. A null Address leaves begin at 0 until the kernel has chosen a
  // place.
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(Address) & ~(page - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(Address) + Size + page - 1) & ~(page - 1);

  if (AllocationType & MEM_RESERVE) {
    const std::size_t length = end - begin;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // Makes mmap fail if something is already mapped there, where plain MAP_FIXED would silently
    // replace it.
    if (Address) flags |= MAP_FIXED_NOREPLACE;
#ifdef MAP_32BIT
    else if (AllocationType & MEM_LOW_4GB) flags |= MAP_32BIT;
#endif
    void* p = mmap(Address ? reinterpret_cast<void*>(begin) : nullptr, length, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const auto got = reinterpret_cast<std::uintptr_t>(p);
    // Older kernels take the fixed address as a hint only.
    if ((Address && got != begin) || ((AllocationType & MEM_LOW_4GB) && got + length > 0x100000000ull)) {
      munmap(p, length);
      return Fail(ERROR_INVALID_ADDRESS);
    }
    Regions().ByBase[got] = TRegion{length, std::vector<DWORD>(length / page, 0)};
    if (!(AllocationType & MEM_COMMIT)) return p;
    // A combined reserve and commit goes on with the address actually obtained and covers the
    // whole new block.
    begin = got;
    end = got + length;
  }

  std::uintptr_t base = 0;
  TRegion* region = FindRegion(begin, end, base);
  if (!region) return Fail(ERROR_INVALID_ADDRESS);
  // Pages already committed keep their contents here; only their protection changes.
  if (mprotect(reinterpret_cast<void*>(begin), end - begin, prot) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  for (std::uintptr_t p = begin; p < end; p += page) region->PageProtect[(p - base) / page] = Protect;
  return reinterpret_cast<void*>(begin);
}

BOOL VirtualProtect(void* Address, std::size_t Size, DWORD NewProtect, DWORD* OldProtect) {
  const std::size_t page = PageSize();
  int prot = 0;
  if (Size == 0 || !OldProtect || !ToProt(NewProtect, prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Regions().Lock);
  const auto begin = reinterpret_cast<std::uintptr_t>(Address) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(Address) + Size + page - 1) & ~(page - 1);
  std::uintptr_t base = 0;
  TRegion* region = FindRegion(begin, end, base);
  if (!region) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  // The whole range is checked before anything changes, so one uncommitted page rejects the call
  // with all protections intact.
  for (std::uintptr_t p = begin; p < end; p += page)
    if (region->PageProtect[(p - base) / page] == 0) {  // only committed pages can be protected
      SetLastError(ERROR_INVALID_ADDRESS);
      return 0;
    }
  if (mprotect(reinterpret_cast<void*>(begin), end - begin, prot) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *OldProtect = region->PageProtect[(begin - base) / page];
  // Runs after OldProtect has been read, since this overwrites the value it reports.
  for (std::uintptr_t p = begin; p < end; p += page) region->PageProtect[(p - base) / page] = NewProtect;
  return 1;
}

BOOL VirtualFree(void* Address, std::size_t Size, DWORD FreeType) {
  const std::size_t page = PageSize();
  std::lock_guard<std::mutex> guard(Regions().Lock);
  auto& map = Regions().ByBase;
  const auto addr = reinterpret_cast<std::uintptr_t>(Address);
  if (FreeType == MEM_RELEASE) {
    auto it = map.find(addr);
    // A release must name the exact base and pass Size 0; part of a reservation cannot be
    // released.
    if (it == map.end() || Size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    munmap(Address, it->second.Size);
    map.erase(it);
    return 1;
  }
  if (FreeType == MEM_DECOMMIT) {
    const std::uintptr_t begin = addr & ~(page - 1);
    std::uintptr_t base = 0;
    TRegion* region = nullptr;
    std::uintptr_t end = 0;
    // This form needs the exact base too, whereas a nonzero Size may start anywhere inside the
    // reservation.
    if (Size == 0) {  // the whole reservation
      auto it = map.find(addr);
      if (it != map.end()) {
        region = &it->second;
        base = addr;
        end = addr + region->Size;
      }
    } else {
      end = (addr + Size + page - 1) & ~(page - 1);
      region = FindRegion(begin, end, base);
    }
    if (!region) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Give the pages back and make them read as zeros when committed again.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_NONE);
    // Zero marks the pages as reserved again, so VirtualProtect refuses them until VirtualAlloc
    // commits them anew. The reservation itself stays in the map.
    for (std::uintptr_t p = begin; p < end; p += page) region->PageProtect[(p - base) / page] = 0;
    return 1;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

std::size_t TestHooks::ReservationCount() {
  std::lock_guard<std::mutex> guard(Regions().Lock);
  return Regions().ByBase.size();
}
