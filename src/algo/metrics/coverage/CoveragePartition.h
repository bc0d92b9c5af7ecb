#pragma once
#include <array>
#include <cstdint>

// The read-group attributes coverage can be split by, in their fixed order.
enum PartitionField : int32_t { FIELD_SAMPLE = 0, FIELD_READ_GROUP, FIELD_LIBRARY, FIELD_PLATFORM, FIELD_CENTER };
inline constexpr int32_t PARTITION_FIELDS = 5;

// Bits of a partition type (a set of fields).
enum : int32_t {
    PARTITION_SAMPLE = 1,
    PARTITION_READ_GROUP = 2,
    PARTITION_LIBRARY = 4,
    PARTITION_PLATFORM = 8,
    PARTITION_CENTER = 16,
};

inline constexpr const char* partition_long_names[PARTITION_FIELDS] = {"sample", "readgroup", "library",
                                                                       "platform", "center"};
inline constexpr const char* partition_short_names[PARTITION_FIELDS] = {"sm", "rg", "lb", "pl", "cn"};

// One read group's index in each field's value dictionary; -1 for an
// absent tag.
struct PartitionIndexes {
    std::array<int32_t, PARTITION_FIELDS> index{-1, -1, -1, -1, -1};
};

// The key of one partition entry: the indexes of the read group that first
// made it, and the type that says which of them matter.
struct PartitionKey {
    PartitionIndexes indexes;
    int32_t type = 0;

    // Type first, then the selected indexes in field order (signed, so an
    // absent tag sorts first); unselected indexes take no part.
    bool operator<(const PartitionKey& other) const {
        if (type != other.type) return type < other.type;
        for (int32_t f = 0; f < PARTITION_FIELDS; ++f) {
            if (!(type & (1 << f))) continue;
            if (indexes.index[size_t(f)] != other.indexes.index[size_t(f)])
                return indexes.index[size_t(f)] < other.indexes.index[size_t(f)];
        }
        return false;
    }
};
