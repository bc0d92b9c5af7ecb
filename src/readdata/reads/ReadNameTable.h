#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// Read name -> value for matching the two reads of a pair in one list: open
// addressing in one array sized for the list up front, so a lookup or an
// insertion never allocates. The names are not copied; they must outlive the
// table. Every name may be inserted once per table (removed names leave a
// tombstone), which the sizing relies on.
template <class Value>
class ReadNameTable {
public:
    explicit ReadNameTable(size_t max_insertions) {
        size_t capacity = 16;
        while (capacity < 2 * max_insertions + 1) capacity <<= 1;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    Value* find(const char* name) {
        Slot* slot = locate(name, hash(name));
        return slot && slot->state == FULL ? &slot->value : nullptr;
    }

    void insert(const char* name, const Value& value) {
        const uint64_t h = hash(name);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.state != FULL) {
                slot = Slot{name, h, value, FULL};
                return;
            }
        }
    }

    void erase(const char* name) {
        Slot* slot = locate(name, hash(name));
        if (slot && slot->state == FULL) slot->state = REMOVED;
    }

private:
    enum State : uint8_t { EMPTY, FULL, REMOVED };
    struct Slot {
        const char* name = nullptr;
        uint64_t hash = 0;
        Value value{};
        State state = EMPTY;
    };

    static uint64_t hash(const char* name) {
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
            h = (h ^ *p) * 1099511628211ull;
        return h ^ (h >> 29);
    }

    Slot* locate(const char* name, uint64_t h) {
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.state == EMPTY) return nullptr;
            if (slot.state == FULL && slot.hash == h && strcmp(slot.name, name) == 0) return &slot;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
};
