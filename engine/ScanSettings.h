// The scan settings: the kinds to recover and the default cluster sizes.
#pragma once

#include <cstdint>

constexpr std::uint32_t tsAVI = 0x20;
constexpr std::uint32_t tsDAT = 0x40;
constexpr std::uint32_t tsASF = 0x80;
constexpr std::uint32_t tsMP4 = 0x100;
constexpr std::uint32_t ts3GP = 0x200;
constexpr std::uint32_t tsMOV = 0x400;
constexpr std::uint32_t tsWMV = 0x800;
constexpr std::uint32_t tsWAV = 0x1000;
constexpr std::uint32_t tsVOB = 0x2000;
constexpr std::uint32_t tsMPG = 0x4000;
constexpr std::uint32_t tsMTS = 0x8000;
constexpr std::uint32_t tsTS = 0x10000;

enum TLossReason : std::uint8_t { lrDeleted = 0, lrFormatted = 1, lrRepartitioned = 2 };

// The set of kinds to save; the boxes checked in the form at start.
extern std::uint32_t TypeSelection;
