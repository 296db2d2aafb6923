// The compression methods behind one small interface, so that the entry
// reader and writer run the same loop for each of them.
#pragma once

#include "ZipInternal.h"

#include <memory>

namespace yxzip {
namespace detail {

constexpr int32_t kCodecEnd = 1;

class Codec
{
public:
    virtual ~Codec() = default;
    // Moves bytes from in to out, advancing both. finish: no input follows
    // (an encoder then flushes). kOk, kCodecEnd once the stream has ended,
    // or an error.
    virtual int32_t Run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool finish) = 0;
};

// Decoder for an entry's method (store is not a codec). kErrSupport for
// other methods.
int32_t MakeDecoder(const FileInfo& info, std::unique_ptr<Codec>* out);
// Encoder; flagBits receives the general-purpose bits 1-2 for the method.
int32_t MakeEncoder(uint16_t method, int level, std::unique_ptr<Codec>* out, uint16_t* flagBits);

}  // namespace detail
}  // namespace yxzip
