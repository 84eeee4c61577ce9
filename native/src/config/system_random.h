// The system's random source, behind one call so each OS supplies its own backend file.
#pragma once

#include <cstdint>

namespace dravelin::config {

// Eight bytes from the operating system's random source, read as one unsigned 64-bit number.
// Thread: any. Blocks only until the system source is seeded (early boot).
std::uint64_t system_random_u64();

}  // namespace dravelin::config
