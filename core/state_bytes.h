// Plain bytes of state for checkpoints: a writer that appends trivially
// copyable values, and a reader that never reads past its end (a read that
// would fails, yields zeros and stays failed). Both sides of a checkpoint
// are the same build of the engine, so values are written as they lie in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

using StateBytes = std::vector<uint8_t>;

inline void putStateBytes(StateBytes *out, const void *data, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

template <typename Value>
void putState(StateBytes *out, const Value &value)
{
    static_assert(std::is_trivially_copyable<Value>::value, "state is written as plain bytes");
    putStateBytes(out, &value, sizeof(value));
}

struct StateReader {
    const uint8_t *data;
    size_t size, position;
    bool failed;
};

inline StateReader stateReader(const uint8_t *data, size_t size)
{
    return {data, size, 0, false};
}

inline bool takeStateBytes(StateReader *reader, void *out, size_t size)
{
    if (reader->failed || size > reader->size - reader->position) {
        reader->failed = true;
        reader->position = reader->size;
        memset(out, 0, size);
        return false;
    }
    memcpy(out, reader->data + reader->position, size);
    reader->position += size;
    return true;
}

template <typename Value>
Value takeState(StateReader *reader)
{
    static_assert(std::is_trivially_copyable<Value>::value, "state is read as plain bytes");
    Value value;
    takeStateBytes(reader, &value, sizeof(value));
    return value;
}
