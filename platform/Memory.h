// Win32 virtual memory over mmap(2) and mprotect(2).
#pragma once

#include <cstddef>

#include "platform/Files.h"

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_DECOMMIT = 0x4000;
constexpr DWORD MEM_RELEASE = 0x8000;
// The layer's own: reserve below 4 GiB, so that 32-bit addresses inside the block hold.
constexpr DWORD MEM_LOW_4GB = 0x40000000;

constexpr DWORD ERROR_INVALID_ADDRESS = 487;

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;
constexpr DWORD PAGE_NOCACHE = 0x200;

// Reserve (no access) and/or commit pages. With an Address, a reservation is made exactly there or
// fails; a commit must lie inside one reservation. Committed pages start zeroed.
void* VirtualAlloc(void* Address, std::size_t Size, DWORD AllocationType, DWORD Protect);
// Changes the protection of committed pages; OldProtect receives the first page's former one.
BOOL VirtualProtect(void* Address, std::size_t Size, DWORD NewProtect, DWORD* OldProtect);
// MEM_RELEASE takes the reservation's base and Size 0; MEM_DECOMMIT a range inside it.
BOOL VirtualFree(void* Address, std::size_t Size, DWORD FreeType);
// The granularity of protection.
std::size_t VirtualPageSize();

namespace TestHooks {
// Reservations made through VirtualAlloc and not released yet.
std::size_t ReservationCount();
}  // namespace TestHooks
