#pragma once
#include <bit>
#include <cstring>
#include <type_traits>

// BGZF blocks, BAM records and BAI indexes store their numbers little-endian.
// This program runs only where that is the host's order, so a load or a
// store is one unaligned copy, which compiles to a single move; the record
// decoding calls these for every field of every read.
static_assert(std::endian::native == std::endian::little, "file integers are read in host byte order");

// The T stored little-endian at p, which need not be aligned.
template <class T>
inline T load_le(const void* p) {
    static_assert(std::is_arithmetic_v<T>, "only numbers have a byte order");
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Stores value little-endian at p, which need not be aligned. T is always
// named by the caller (store_le<uint32_t>): a width deduced from an
// expression's type would silently write the wrong number of bytes.
template <class T>
inline void store_le(void* p, std::type_identity_t<T> value) {
    static_assert(std::is_arithmetic_v<T>, "only numbers have a byte order");
    std::memcpy(p, &value, sizeof value);
}
